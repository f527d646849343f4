#pragma once

#include <QString>
#include <QStringList>

namespace quorvan::test {

// Texts a peer may send that a label in Qt's automatic format would take for markup: a tag, a
// picture that loads a local file, an entity and a tag together on the first line, and an entity
// with the tag on the next line.
inline QStringList MarkupTexts() {
  return {QString::fromUtf8("最后的网吧<b>粗</b>"), QStringLiteral("<img src=\"/etc/hostname\">"),
          QStringLiteral("<b>C</b> A&amp;B\nD"), QStringLiteral("A&amp;B\n<b>C</b>")};
}

}  // namespace quorvan::test
