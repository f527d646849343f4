#pragma once

// The captions of the console's and the seat client's windows and message boxes, one table for
// both programs. A caption shows as it is here: the programs set no application display name,
// which Qt on X11 appends to every title not ending with it ("提示 — 网吧Velquist - 控制台"), and
// the window manager then cut the caption itself off.
namespace quorvan::ui::caption {

// The programs' own titles: main windows, log-in and tray.
inline constexpr char kConsole[] = "网吧Velquist - 控制台";
inline constexpr char kConsoleShort[] = "网吧Velquist-控制台";
inline constexpr char kSeat[] = "网吧Velquist - 客户端";
inline constexpr char kSeatShort[] = "网吧Velquist-客户端";

// Message boxes.
inline constexpr char kHint[] = "提示";
inline constexpr char kConsoleHint[] = "控制台-提示";
inline constexpr char kFailed[] = "失败";
inline constexpr char kError[] = "错误";
inline constexpr char kAudit[] = "审核";
inline constexpr char kDelete[] = "删除";
inline constexpr char kEndDraw[] = "结束抽奖";
inline constexpr char kScanPort[] = "检测串口";
inline constexpr char kBind[] = "绑定";
inline constexpr char kUnbind[] = "解绑";
inline constexpr char kConfirm[] = "确定";

// Windows.
inline constexpr char kHandOver[] = "交接班";

}  // namespace quorvan::ui::caption
