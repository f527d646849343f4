/*
 * Polls an update folder, derived from the web API's base address, for a version file and reports
 * the first listed version newer than the running one. Tick runs every second on the TTickThread
 * loop but returns until 30 minutes have passed since the last check. A CheckVersionNow request
 * overrides that wait; its flag is read and cleared under m_checkLock, so one request gives one
 * forced check. FindNewer splits the fetched text into lines and reads each Version line together
 * with the three lines that follow it. A hit gets the folder as its URL and goes to the event,
 * which is posted to the main thread when postToMain is set.
 */
#include "coreservice/web/TGetVersionsUpdateThread.h"

#include "common/UExeUpdate.h"

#include "common/webapi/THttpObject.h"
#include "common/webapi/UpdateFolder.h"
#include "platform/Clock.h"


#include <sstream>
#include <vector>

namespace quorvan::core {

namespace {

constexpr const char* kSource = "TGetVersionsUpdateThread.Execute";

// Strips spaces, tabs, CR and LF at both ends, e.g. "  1.2 \r" gives "1.2"; an empty or all-blank
// text gives an empty string.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

struct Line {
  std::string name;
  std::string value;
};

// Splits at the first '=' only, so "File=a=b" gives name "File" and value "a=b"; a line without
// '=' becomes a name with an empty value.
Line splitLine(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return {trimmed(line), std::string()};
  return {trimmed(std::string_view(line).substr(0, equals)), trimmed(std::string_view(line).substr(equals + 1))};
}

}  // namespace

TGetVersionsUpdateThread::TGetVersionsUpdateThread(TWebLinks links, VersionEvent onVersionUpdate)
    : m_links(std::move(links)), m_onVersionUpdate(std::move(onVersionUpdate)) {}

TGetVersionsUpdateThread::~TGetVersionsUpdateThread() { Stop(); }

void TGetVersionsUpdateThread::Start() {
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TGetVersionsUpdateThread::Stop() { m_loop.Stop(); }

void TGetVersionsUpdateThread::CheckVersionNow() {
  std::lock_guard lock(m_checkLock);
  m_checkNow = true;
}

bool TGetVersionsUpdateThread::FindNewer(std::string_view text, const std::string& ownVersion, bool force,
                                         TVersionUpdate& found) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  std::string line;
  // All lines are collected first so that a Version line can reach the lines after it by index.
  while (std::getline(in, line)) {
    // getline leaves the CR of a CRLF line end; it is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // A text of fewer than 2 or more than 200 lines is not read as a version file and finds nothing.
  if (lines.size() < kMinLines || lines.size() > kMaxLines) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line versionLine = splitLine(lines[i]);
    if (versionLine.name != "Version") continue;
    TVersionUpdate update;
    update.version = versionLine.value;
    // The following lines are taken by position, whatever their names; a Version line near the end
    // gets empty fields for the lines that are missing.
    if (i + 1 < lines.size()) update.fileName = splitLine(lines[i + 1]).value;
    if (i + 2 < lines.size()) update.secondValue = splitLine(lines[i + 2]).value;
    update.force = force;
    // A forced check marks every hit forced; otherwise only a fourth line reading exactly
    // ForceUpdate=1 forces it.
    if (!force && i + 3 < lines.size()) {
      const Line forceLine = splitLine(lines[i + 3]);
      update.force = forceLine.name == "ForceUpdate" && forceLine.value == "1";
    }
    // The first newer entry wins, not the newest one; entries after it are not looked at.
    if (common::IsNewVersion(ownVersion, update.version)) {
      found = update;
      return true;
    }
  }
  return false;
}

void TGetVersionsUpdateThread::Tick() {
  const QDateTime now = m_links.clock->localNow();
  bool force = false;
  {
    std::lock_guard lock(m_checkLock);
    // Without a forced request, a check less than 30 minutes after the last one returns; a
    // negative distance, from a clock set back, lets the check run.
    if (m_lastCheck.isValid() && !m_checkNow) {
      const qint64 since = m_lastCheck.msecsTo(now);
      if (since >= 0 && since < kCheckIntervalMs) return;
    }
    force = m_checkNow;
    m_checkNow = false;
  }
  // The stamp is set before the fetch, so a failed fetch also waits the full interval before the
  // next try.
  m_lastCheck = now;

  const std::string folder = webapi::UpdateFolderOf(m_links.web->GetBaseUrl());
  if (folder.empty()) return;
  std::string body;
  if (!m_links.web->transport().GetUrl(folder + m_links.updateInfoName, body)) {
    m_links.LogFailed(kSource, "version file", "not fetched");
    return;
  }
  TVersionUpdate update;
  if (!FindNewer(body, m_links.ownVersion, force, update)) return;
  update.url = folder;
  m_links.Log(0, kSource, "newer version " + update.version + " (" + update.fileName + ")");
  if (!m_onVersionUpdate) return;
  // The event and the update are captured by copy, so the posted call does not read this object's
  // members later.
  if (m_links.postToMain)
    m_links.postToMain([event = m_onVersionUpdate, update] { event(update); });
  else
    m_onVersionUpdate(update);
}

}  // namespace quorvan::core
