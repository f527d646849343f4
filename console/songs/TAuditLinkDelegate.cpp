/*
 * Paints the audit list's cells in three ways. The song column goes through the default delegate.
 * The links column shows either three coloured, underlined links or a progress text, chosen by the
 * row's hidden state column. Every other column gets its own selection colours. Column numbers,
 * link numbers and link geometry all come from TAuditList, so the links drawn here sit where
 * LinkAt looks for clicks.
 */
#include "console/songs/TAuditLinkDelegate.h"

#include "console/songs/TAuditList.h"

#include <QPainter>

namespace quorvan::console {

namespace {

const QColor kNavy(0, 0, 128);
const QColor kSilver(192, 192, 192);
// Indexed by TAuditList::Link: blue for kListen, green for kApprove and red for kDelete. Both the
// links loop and the progress texts pick their colour by that index.
const QColor kLinkColours[3] = {QColor(0, 0, 255), QColor(0, 128, 0), QColor(255, 0, 0)};
constexpr int kTextIndent = 2;

}  // namespace

void TAuditLinkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int column = index.column();
  if (column == TAuditList::kSong) {
    // The caption column keeps the list's own drawing (check box included).
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  painter->save();
  const bool selected = option.state & QStyle::State_Selected;
  // Navy with white text needs an active window and keyboard focus on the list widget itself.
  // Without both, a selected cell is silver with black text.
  const bool focused = option.state & QStyle::State_Active && option.widget && option.widget->hasFocus();
  const QRect cell = option.rect;
  if (column == TAuditList::kLinks) {
    painter->fillRect(cell, option.palette.base());
    const QString state = index.sibling(index.row(), TAuditList::kState).data().toString();
    // State "1" draws the approval message in the approve link's green, and "2" draws the deletion
    // message in the delete link's red. Any other value, including empty, draws the three live
    // links.
    if (state == "1" || state == "2") {
      painter->setPen(state == "1" ? kLinkColours[TAuditList::kApprove] : kLinkColours[TAuditList::kDelete]);
      painter->drawText(cell.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        state == "1" ? QString::fromUtf8("正在审核中......") : QString::fromUtf8("正在删除中......"));
    } else {
      QFont font = option.font;
      font.setUnderline(true);
      painter->setFont(font);
      // Measured with the option font before the underline is set, through the same LinkRects that
      // LinkAt uses for hit-testing.
      const auto rects = TAuditList::LinkRects(cell, QFontMetrics(option.font));
      for (int link = TAuditList::kListen; link <= TAuditList::kDelete; ++link) {
        painter->setPen(kLinkColours[link]);
        painter->drawText(rects[link], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, TAuditList::LinkText(link));
      }
    }
  } else {
    if (selected) painter->fillRect(cell, focused ? kNavy : kSilver);
    else painter->fillRect(cell, option.palette.base());
    painter->setPen(selected && focused ? Qt::white : Qt::black);
    painter->drawText(cell.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
  }
  // Restores the pen and font so the link colours and the underline do not carry over into the
  // next cell painted.
  painter->restore();
}

}  // namespace quorvan::console
