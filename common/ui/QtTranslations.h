#pragma once

class QCoreApplication;

namespace quorvan::ui {

// Installs Qt's own Chinese translations (qtbase_zh_CN from the translations folder of the Qt
// in use), so the buttons of standard dialogs ("OK", "Cancel", "Yes") read as the programs'
// Chinese texts around them. False, with nothing installed, when the file is missing.
bool LoadQtTranslations(QCoreApplication& app);

}  // namespace quorvan::ui
