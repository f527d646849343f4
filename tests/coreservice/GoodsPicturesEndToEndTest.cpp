// The goods and film pictures through the real QuorvanServer, its lists served by the stand-in web
// service and its pictures by test servers whose first answer comes late, or by the stand-in.

#include "ActivityCoreRig.h"

#include "support/LogReader.h"
#include "support/TestFileServer.h"

#include <QElapsedTimer>

#include <iostream>

namespace quorvan::test {
namespace {

class GoodsPicturesEndToEnd : public ActivityCoreRig {};

// Two picture servers, each late with its first answer past the download time-out: one leaves
// the first request unanswered for 7 s, the other answers the first HEAD at once and stalls the
// body of the first GET for 7 s. Every picture of both arrives: the late ones after the hold
// that follows the time-out, with a try of their own, the others once their server answered.
TEST_F(GoodsPicturesEndToEnd, PicturesFromServersWhoseFirstAnswerIsLateAllArrive) {
  constexpr int kGoodsEach = 10;
  constexpr int kLateMs = 7000;
  // The 5 s time-out, the 30 s hold, forty pictures at the queue's pace, and a wide margin for
  // a loaded two-core machine.
  constexpr int kAllPicturesMs = 90000;
  TestFileServer heldRequest;
  TestFileServer stalledBody;
  heldRequest.holdFirstRequest(kLateMs);
  std::string list;
  std::vector<std::string> names;
  for (TestFileServer* server : {&heldRequest, &stalledBody}) {
    for (int i = 0; i < kGoodsEach; ++i) {
      const std::string name = "g" + std::to_string(names.size()) + ".jpg";
      names.push_back(name);
      server->setBody("/smallImages/" + name, "small " + name);
      server->setBody("/bigImages/" + name, "big " + name);
      list += std::string(list.empty() ? "" : ",") + R"({"goods_id":)" + std::to_string(names.size()) +
              R"(,"name":"可乐","image_url":")" + server->base() + R"(/","image":")" + name + R"("})";
    }
  }
  stalledBody.setTakes("/smallImages/" + names[kGoodsEach], "small " + names[kGoodsEach], {{0, kLateMs, true}});
  service.setAnswer("getGoodsList", R"({"status":1,"data":{"goods_list":[)" + list + "]}}");
  startCore();
  setStamps({{"goods_time", 11}});
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "Data" / "goodslist.js"); }, 40000)) << core.output();

  const auto missing = [&] {
    std::string out;
    for (const auto& name : names)
      for (const char* size : {"small", "big"})
        if (readFile(dir / "Data" / (std::string(size) + "Images") / name) != size + (" " + name)) out += std::string(size) + "/" + name + " ";
    return out;
  };
  QElapsedTimer sinceList;
  sinceList.start();
  EXPECT_TRUE(waitFor([&] { return missing().empty(); }, kAllPicturesMs)) << "missing: " << missing();
  std::cout << "all pictures on disk " << sinceList.elapsed() << " ms after the goods list\n";
  // The late ones were asked for again after the hold; the rest once.
  EXPECT_EQ(heldRequest.count("HEAD /smallImages/" + names[0]), 2);
  EXPECT_EQ(stalledBody.count("GET /smallImages/" + names[kGoodsEach]), 2);
  EXPECT_EQ(heldRequest.count("HEAD /bigImages/" + names[0]), 1);
  EXPECT_EQ(stalledBody.count("HEAD /bigImages/" + names.back()), 1);
  std::size_t holds = 0;
  for (const auto& line : readLogLines(dir.path()))
    holds += line.find(" did not answer (1 tries in a row): 20 downloads from it wait 30 s") != std::string::npos ? 1 : 0;
  EXPECT_EQ(holds, 2u);
}

// Pictures missing when the core starts again with the same goods and film lists come back: the
// first lists of a run queue their pictures though their text is the kept one. They once queued
// nothing until the web service changed a list, so a picture deleted, or not yet fetched at the
// stop, stayed away for weeks. The seats hear of no change, goodslist.js is left alone, and a
// kept picture costs one HEAD request.
TEST_F(GoodsPicturesEndToEnd, PicturesMissingAtARestartComeBackThoughTheListsAreTheSame) {
  // Five pictures at the queue's pace after a list fetched within a pass: a second or two; the
  // rest is margin for a loaded two-core machine.
  constexpr int kBackMs = 30000;
  const std::vector<std::string> pictures = {"smallImages/cola.jpg", "bigImages/cola.jpg", "smallImages/tea.jpg",
                                             "bigImages/tea.jpg", "poster.jpg"};
  for (const auto& p : pictures) writeFile(service.root() / "files" / p, "picture " + p);
  const std::string goods = R"({"goods_list":[{"goods_id":1,"name":"可乐","image_url":"${BASE}files/","image":"cola.jpg"},)"
                            R"({"goods_id":2,"name":"茶","image_url":"${BASE}files/","image_dir":"null","image":"tea.jpg"}]})";
  service.setAnswer("getGoodsList", R"({"status":1,"data":)" + goods + "}");
  service.setAnswer("getMovieList", R"({"status":1,"data":{"y_list":[{"name":"电影","image_url":"${BASE}files/","image":"poster.jpg"}]}})");
  const auto missing = [&] {
    std::string out;
    for (const auto& p : pictures)
      if (readFile(dir / "Data" / p) != "picture " + p) out += p + " ";
    return out;
  };
  const std::filesystem::path goodsFile = dir / "Data" / "goodslist.js";
  startCore();
  FakeSeat& s = seat(2, "PC01");
  const std::size_t told = s.PacketsOf(common::MSG_CLT_GOODS_CHANGED).size();
  setStamps({{"goods_time", 11}, {"movie_time", 12}});
  ASSERT_TRUE(waitFor([&] { return missing().empty(); }, kBackMs)) << "missing: " << missing() << core.output();
  ASSERT_TRUE(waitFor([&] { return s.PacketsOf(common::MSG_CLT_GOODS_CHANGED).size() == told + 1; }));
  ASSERT_TRUE(core.terminate());
  ASSERT_EQ(core.exitCode(), 0) << core.output();

  const std::string kept = readFile(goodsFile);
  const auto written = std::filesystem::last_write_time(goodsFile);
  for (const char* p : {"smallImages/cola.jpg", "bigImages/tea.jpg", "poster.jpg"}) ASSERT_TRUE(std::filesystem::remove(dir / "Data" / p));
  // The lists come only once the seat is registered again, so that a change message would reach it.
  setStamps({});
  const std::size_t servedBefore = service.records("files").size();
  restartCore(2);
  const std::size_t toldAgain = s.PacketsOf(common::MSG_CLT_GOODS_CHANGED).size();
  const std::size_t filmsToldAgain = s.PacketsOf(common::MSG_CLT_MOVIES_CHANGED).size();
  setStamps({{"goods_time", 11}, {"movie_time", 12}});
  EXPECT_TRUE(waitFor([&] { return missing().empty(); }, kBackMs)) << "missing: " << missing();

  // Each picture asked once after the restart: the kept ones with HEAD only.
  const auto methodsOf = [&](const std::string& picture) {
    std::string out;
    const auto served = service.records("files");
    for (std::size_t i = servedBefore; i < served.size(); ++i)
      if (served[i]["text"].asString() == picture) out += served[i]["method"].asString() + " ";
    return out;
  };
  EXPECT_TRUE(waitFor([&] { return methodsOf("bigImages/cola.jpg") == "HEAD " && methodsOf("smallImages/tea.jpg") == "HEAD "; }))
      << methodsOf("bigImages/cola.jpg") << "/ " << methodsOf("smallImages/tea.jpg");
  for (const char* p : {"smallImages/cola.jpg", "bigImages/tea.jpg", "poster.jpg"}) EXPECT_EQ(methodsOf(p), "HEAD GET ") << p;
  EXPECT_EQ(service.count("getGoodsList"), 2u);
  EXPECT_EQ(s.PacketsOf(common::MSG_CLT_GOODS_CHANGED).size(), toldAgain);
  EXPECT_EQ(s.PacketsOf(common::MSG_CLT_MOVIES_CHANGED).size(), filmsToldAgain);
  EXPECT_EQ(readFile(goodsFile), kept);
  EXPECT_EQ(std::filesystem::last_write_time(goodsFile), written);
}

}  // namespace
}  // namespace quorvan::test
