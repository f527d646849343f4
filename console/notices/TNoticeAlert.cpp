#include "console/notices/TNoticeAlert.h"

#include "platform/Json.h"

#include <QUrl>

namespace quorvan::console {

namespace {

constexpr char kPrefix[] = "zelt://";
constexpr char kClose[] = "javascript:close()";

struct NoticeType {
  const char* jsonType;  // nullptr: the tick count
  const char* title;
  const char* first;
  const char* firstCommand;  // nullptr: the page's own close
  const char* second;
};

// Types 1..10 in order.
const NoticeType kTypes[] = {
    {"msg1", "您有新的消息", nullptr, nullptr, nullptr},
    {nullptr, "您有新的消息", "确定", "zelt://goodsok/", "回复"},
    {nullptr, "发现新的版本", "现在更新", "zelt://versionupdate/", "稍后更新"},
    {nullptr, "系统公告", "查看详情", "zelt://gotourl/", "知道了"},
    {"msg", "新留言提示", "登陆查看", "zelt://selectmessage/", "知道了"},
    {"exclamation", "非法上机提示", "查看详情", "zelt://selectprotect/", "知道了"},
    {"information", "在线抽奖提示", "查看详情", "zelt://selectreward/", "知道了"},
    {"wininfo", "奖品未收到提示", "登录查看", "zelt://wininfo/", "知道了"},
    {"rewardpubwinerror", "计费系统异常", "确定", nullptr, "知道了"},
    {"musicpost", "上传歌曲提示", "查看详情", "zelt://musicpost/", "知道了"},
};

const NoticeType* typeOf(int type) {
  if (type < TNoticeAlert::kFirstType || type > TNoticeAlert::kLastType) return nullptr;
  // Types 1 to 10 map to indexes 0 to 9; anything else yields nullptr, which each caller here
  // turns into an empty result.
  return &kTypes[type - TNoticeAlert::kFirstType];
}

bool carriesData(int type) { return type == 2 || type == 4; }

}  // namespace

QString TNoticeAlert::FirstAddress(int type, const QString& data) {
  const NoticeType* t = typeOf(type);
  if (!t || !t->first) return QString();
  // Type 9 has a first button with no command, so it gets the close script.
  if (!t->firstCommand) return kClose;
  // Only types 2 and 4 append the data; type 2 with data 12 gives the goodsok command followed by
  // 12, while type 3 gives its command alone.
  return QString::fromUtf8(t->firstCommand) + (carriesData(type) ? data : QString());
}

QString TNoticeAlert::SecondAddress(int type, const QString& data) {
  const NoticeType* t = typeOf(type);
  if (!t || !t->second) return QString();
  // The goods reply names its order, as the confirmation does.
  if (type == 2) return QString::fromUtf8("zelt://goodsreturn/") + data;
  return kClose;
}

std::string TNoticeAlert::AlertJson(int type, const QString& text, const QString& first, const QString& second,
                                    std::int64_t tick) {
  const NoticeType* t = typeOf(type);
  if (!t) return std::string();
  platform::JsonObjectWriter json;
  // Types 2, 3 and 4 have no fixed JSON type, so their type is the tick written in decimal.
  json.add("type", t->jsonType ? std::string(t->jsonType) : std::to_string(tick));
  json.add("title", t->title);
  json.add("content", text.toStdString());
  // Type 1 has no first button and so gets no but array.
  if (!t->first) return json.str();
  platform::JsonArrayWriter buttons;
  // Each button object is serialized first and added raw, so the array holds two objects: the
  // first styled orange, the second grey.
  buttons.addRaw(platform::JsonObjectWriter()
                     .add("title", t->first)
                     .add("href", first.toStdString())
                     .add("style", "but_orange")
                     .str());
  buttons.addRaw(platform::JsonObjectWriter()
                     .add("title", t->second)
                     .add("href", second.toStdString())
                     .add("style", "but_gray")
                     .str());
  json.addRaw("but", buttons.str());
  return json.str();
}

QString TNoticeAlert::AlertScript(const std::string& json) {
  // The JSON goes in unquoted, so the page receives it as an object literal.
  return "myAlert(" + QString::fromStdString(json) + ",'console')";
}

bool TNoticeAlert::ParseCommand(const QString& address, TNoticeCommand& command) {
  if (!address.startsWith(QLatin1String(kPrefix), Qt::CaseInsensitive)) return false;
  // sizeof counts the terminating zero, so this skips the 7 characters of the prefix.
  const QString rest = address.mid(int(sizeof kPrefix) - 1);
  const int slash = rest.indexOf('/');
  if (slash < 0) return false;
  command.command = rest.left(slash).toLower();
  command.data = rest.mid(slash + 1);
  return true;
}

QStringList TNoticeAlert::GoodsItems(const QString& raw) {
  QStringList items = raw.split(',');
  // Splitting before decoding keeps an encoded comma inside its item: PC%2C1,x gives PC,1 and x.
  // An empty raw string gives one empty item.
  for (QString& item : items) item = QUrl::fromPercentEncoding(item.toUtf8());
  return items;
}

bool TNoticeAlert::BrowsableAddress(const QString& address) {
  const QUrl url(address.trimmed());
  // Relative or host-less addresses fail whatever their scheme.
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == "http" || scheme == "https";
}

}  // namespace quorvan::console
