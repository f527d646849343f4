// The goods pictures through the real QuorvanServer, its goods list served by the stand-in web
// service and its pictures by test servers whose first answer comes late.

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

}  // namespace
}  // namespace quorvan::test
