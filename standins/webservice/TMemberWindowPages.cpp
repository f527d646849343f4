/*
 * Builds the member site's small HTML pages from one shared head template and a table of page
 * descriptions. MemberWindowPage finds a page by its exact name and fills the template's
 * placeholders with that page's title, colours and load-report expression. It then appends the
 * page body and a row of link buttons. The head's script goes to the load-report address as soon
 * as the page has loaded, and its go(url) lets a test send the page to any address.
 */
#include "standins/webservice/TMemberWindowPages.h"

#include <utility>
#include <vector>

namespace quorvan::standin {

namespace {

// ${TITLE} appears twice, in the title and the heading, and both are replaced. ${LOADOVER} is
// pasted into the script without quotes, so it must already be a valid script expression. onload
// sets loaded before it navigates there.
constexpr const char* kHead = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>${TITLE}</title><style>
body { margin: 0; font-family: "Noto Sans CJK SC", "WenQuanYi Zen Hei", sans-serif; background: ${BACK}; color: #333; }
h1 { margin: 0; padding: 14px 18px; font-size: 20px; color: white; background: ${HEAD}; }
p { margin: 10px 18px; font-size: 14px; line-height: 1.6; }
.cmds { margin: 8px 18px; }
.cmds a { display: inline-block; margin: 4px 6px 4px 0; padding: 5px 10px; border-radius: 4px; background: #1284C2;
          color: white; text-decoration: none; font-size: 13px; }
.wheel { width: 260px; height: 260px; margin: 10px auto; border-radius: 50%; border: 6px solid #F5A623;
         background: conic-gradient(#E94E3C 0 45deg, #F5A623 0 90deg, #4CAF50 0 135deg, #2C9BD6 0 180deg,
         #9B59B6 0 225deg, #E94E3C 0 270deg, #F5A623 0 315deg, #4CAF50 0 360deg); }
.letter { margin: 6px 18px; padding: 8px 10px; border-bottom: 1px solid #DDE6EE; font-size: 14px; }
</style><script>
var loaded = 0, serverTime = 0;
function go(url) { location.href = url; }
// What the seat calls on the site's pages: the server time after seckillloadover, a sale changed.
function getServerTime(ms) { serverTime = Number(ms) || 0; }
function seckillChange() {}
window.onload = function () { loaded = 1; go(${LOADOVER}); };
</script></head><body><h1>${TITLE}</h1>
)html";

// One page: its lookup name, heading text, background and heading colours, load-report expression,
// raw HTML body, and the caption and address pairs shown as link buttons.
struct Page {
  const char* name;
  const char* title;
  const char* back;
  const char* head;
  const char* loadOver;  // a script expression
  const char* body;
  // Addresses may hold JSON with double quotes; MemberWindowPage escapes those when it builds each
  // href. Captions and bodies go into the page unescaped.
  std::vector<std::pair<const char*, const char*>> links;
};

// Replaces every occurrence and resumes the search after the inserted text, so a replacement is
// never scanned again. Example: replacing a double quote with &quot; in the four characters a"b"
// finds the first quote at 1 and inserts six characters. The search then resumes at 7 and finds
// the second quote at 8.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Built once, on the first call, as a function-local static, whose initialisation C++ makes
// thread-safe. Every later call returns the same table.
const std::vector<Page>& pages() {
  static const std::vector<Page> kPages{
      {"LuckyWheel_index", "幸运大转盘", "#FFF8E1", "#5FA1DD", "\"zelt://flashloadover/\"",
       R"(<div class="wheel"></div><p>转动大转盘，赢取积分与幸运点！</p>)",
       {{"登录", "zelt://gotologin/"},
        {"兑换积分", "zelt://convertwin/{\"score\":\"120\",\"consume_score\":\"20\",\"luck\":\"9\"}"},
        {"幸运点 15", "zelt://setgoodluckpoint/15"},
        {"加载完成", "zelt://flashloadover/"}}},
      {"Letter_index", "私信通知", "#FFFFFF", "#2C9BD6", "\"zelt://letterloadover/-1\"",
       R"(<div class="letter">网管：您的会员积分已到账，欢迎参加本周活动。</div>)"
       R"(<div class="letter">系统：恭喜您在幸运大转盘中获得 5 个幸运点！</div>)",
       {{"登录", "zelt://gotologin/"}, {"幸运点 6", "zelt://letterloadover/6"}, {"个人主页", "zelt://gotoother/1"},
        {"大转盘", "zelt://gotoother/5"}, {"积分", "zelt://gotoother/7"}}},
      {"LuckInfo_index", "幸运点的详细说明", "#FFFFFF", "#2C9BD6", "\"zelt://goodluckhelpover/\"",
       R"(<p>幸运点是会员在网吧上网、参加活动时获得的点数，可以在幸运大转盘中使用。</p>)"
       R"(<p>每在线一小时获得 1 个幸运点；完成时间任务和游戏任务可获得更多幸运点。</p>)",
       {{"大转盘", "zelt://gotoother/5"}, {"时间任务", "zelt://gotoother/8"}, {"游戏", "zelt://gotoother/17"}}},
      // The member site's link page ("网址导航"): the cafe's own pages, then sites a cafe lists.
      {"Hkcu", "网址导航", "#FFFFFF", "#1284C2", "\"zelt://urlloadover/\"",
       R"(<p>常用网站</p><div class="cmds"><a href="https://www.baidu.com/">百度</a><a href="https://www.qq.com/">腾讯</a>)"
       R"(<a href="https://www.bilibili.com/">哔哩哔哩</a><a href="https://music.163.com/">网易云音乐</a>)"
       R"(<a href="https://www.taobao.com/">淘宝</a></div><p>网吧活动</p>)",
       {{"幸运大转盘", "zelt://gotoother/5"}, {"积分", "zelt://gotoother/7"}, {"时间任务", "zelt://gotoother/8"},
        {"登录", "zelt://gotologin/"}}},
      // The pages the main window opens in its page area. Each reports its load with the word the
      // seat takes off its waiting panel for; until then the seat shows "正在加载......".
      {"User_index", "用户中心", "#FFFFFF", "#1284C2", "\"zelt://usesloadover/\"",
       R"(<p>会员资料、积分与幸运点，绑定上网卡号后可参加网吧活动。</p>)",
       {{"绑定卡号", "zelt://binding/"}, {"解除绑定", "zelt://removebind/"}, {"积分兑换", "zelt://gotoscore/"},
        {"时间任务", "zelt://gototasksys/"}, {"登录", "zelt://gotologin/"}}},
      {"User_seachLuck", "幸运点记录", "#FFFFFF", "#1284C2", "\"zelt://usesloadover/\"",
       R"(<p>本月获得幸运点 15 个，已使用 6 个。</p>)", {{"大转盘", "zelt://gotodial/"}}},
      {"User_seachDraw", "中奖记录", "#FFFFFF", "#1284C2", "\"zelt://usesloadover/\"",
       R"(<p>暂无中奖记录。</p>)", {{"商品秒杀", "zelt://gotoseckill/"}}},
      {"User_toEditUser", "修改资料", "#FFFFFF", "#1284C2", "\"zelt://usesloadover/\"",
       R"(<p>昵称、头像与密码在这里修改。</p>)", {{"积分兑换", "zelt://gotoscore/"}}},
      {"Message_index", "网吧留言", "#FFFFFF", "#2C9BD6", "\"zelt://msgloadover/\"",
       R"(<div class="letter">网管：新到一批冰红茶，欢迎选购。</div><div class="letter">会员：空调能再开大一点吗？</div>)",
       {{"登录后留言", "zelt://gotologin/"}}},
      {"SecKill_index", "商品秒杀", "#FFF8E1", "#E94E3C", "\"zelt://seckillloadover/\"",
       R"(<p>限时秒杀，会员专享，先到先得。</p>)", {{"登录", "zelt://gotologin/"}}},
      {"Score_index", "积分兑换", "#FFFFFF", "#F5A623", "\"zelt://scoreloadover/\"",
       R"(<p>上网积分可兑换饮料、零食和上网时长。</p>)",
       {{"兑换积分", "zelt://convertwin/{\"score\":\"120\",\"consume_score\":\"20\",\"luck\":\"9\"}"},
        {"登录", "zelt://gotologin/"}}},
      {"Task_index", "时间任务", "#FFFFFF", "#4CAF50", "\"zelt://taskloadover/\"",
       R"(<p>在线满 2 小时，领取 3 个幸运点。</p>)", {{"登录", "zelt://gotologin/"}}},
      {"Quiz_index", "有奖竞猜", "#FFFFFF", "#9B59B6", "\"zelt://guessloadover/\"",
       R"(<p>本周竞猜进行中，猜中赢积分。</p>)", {{"登录", "zelt://gotologin/"}}},
      {"Passthrough_index", "闯关达人", "#FFFFFF", "#2C9BD6", "\"zelt://passthroughover/\"",
       R"(<p>完成每一关的游戏目标，赢取幸运点。</p>)", {{"登录", "zelt://gotologin/"}}},
      {"Games_index", "游戏任务", "#FFFFFF", "#2C9BD6", "\"zelt://questloadover/\"",
       R"(<p>领取游戏任务，在游戏中完成即可获得奖励。</p>)", {{"登录", "zelt://gotologin/"}}},
      {"Music_index", "音乐点播", "#FFFFFF", "#1284C2", "\"zelt://musicloadover/\"",
       R"(<p>在线曲库：点一首歌，在网吧的音响里播放。</p>)", {}},
      {"LoginFrom_index", "欢迎光临", "#EFFBFF", "#1284C2", "\"zelt://loginshowloadover/\" + JSON.stringify(${REPORT})",
       R"(<p>登录会员，参加网吧活动，赢取幸运点！</p>)",
       {{"登录", "zelt://gotologin/1"}, {"QQ登录", "zelt://gotologin/2"}, {"注册", "zelt://gotologin/3"},
        {"闯关", "zelt://gotoother/9"}, {"关闭", "zelt://loginshowclose/"}}},
  };
  return kPages;
}

}  // namespace

// Scans the table in order for an exact, case-sensitive match of the name. An unknown name falls
// through to the empty string at the end.
std::string MemberWindowPage(const std::string& name, const std::string& popupReport) {
  for (const Page& page : pages()) {
    if (name != page.name) continue;
    std::string html = kHead;
    replaceAll(html, "${TITLE}", page.title);
    replaceAll(html, "${BACK}", page.back);
    replaceAll(html, "${HEAD}", page.head);
    // The report goes into this page's own expression first. The expression is inserted only after
    // the title and colour placeholders are gone, so placeholder-like text inside popupReport is
    // never expanded. Only the LoginFrom_index expression holds ${REPORT}; for every other page
    // this step changes nothing.
    std::string loadOver = page.loadOver;
    replaceAll(loadOver, "${REPORT}", popupReport);
    replaceAll(html, "${LOADOVER}", loadOver);
    // The body literal from the table is appended as it is.
    html += page.body;
    html += "<div class=\"cmds\">";
    for (const auto& [caption, url] : page.links) {
      std::string href = url;
      // Quotes become &quot; so that a JSON address such as the convertwin one stays inside the
      // href attribute. The browser turns the entity back into a quote when it follows the link.
      replaceAll(href, "\"", "&quot;");
      html += "<a href=\"" + href + "\">" + caption + "</a>";
    }
    html += "</div></body></html>";
    return html;
  }
  // No page has that name: the result is an empty string, which handleMemberPage treats as not
  // found.
  return {};
}

}  // namespace quorvan::standin
