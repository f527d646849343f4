#include "support/StrictJson.h"

#include "support/ChildProgram.h"

#include <QProcess>
#include <QStringList>

namespace quorvan::test {

std::vector<std::string> StrictJsonRead(const std::vector<std::string>& texts, const std::string& expression) {
  const QString script = QString::fromStdString(
      "import json, sys\n"
      "def refuse(name): raise ValueError('no constant ' + name + ' in JSON')\n"
      "for line in sys.stdin.buffer:\n"
      "    try:\n"
      "        value = json.loads(line, parse_constant=refuse)\n"
      "        print(ascii(" + expression + "))\n"
      "    except ValueError as e:\n"
      "        print('not JSON: ' + ascii(str(e)))\n");
  QProcess python;
  python.start("python3", {"-c", script});
  if (!python.waitForStarted(kChildWaitMs)) return {};
  std::string input;
  for (const std::string& text : texts) input += text + "\n";
  python.write(QByteArray::fromStdString(input));
  python.closeWriteChannel();
  // Waited for until it ends: on a loaded machine the interpreter alone can take longer than
  // kChildWaitMs to start and read a line.
  if (!python.waitForFinished(kProgramEndMs) || python.exitCode() != 0) return {};
  std::vector<std::string> answers;
  for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) answers.push_back(line.toStdString());
  return answers;
}

}  // namespace quorvan::test
