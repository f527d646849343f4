/*
 * Checks a program's ini file against the settings it reads. When the file is missing or empty, it
 * writes a file of defaults; otherwise it reports sections and keys that no setting matches, with
 * a hint at the name probably meant. Names compare without ASCII case through EditDistance, which
 * also ranks the hints. PrepareAtStart adds the same check of the self-update ini, which it never
 * creates.
 */
#include "common/SettingsFile.h"

#include "common/UExeUpdate.h"
#include "platform/IniFile.h"
#include "platform/NewFile.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cctype>

namespace quorvan::common {

namespace {

// Only ASCII letters are folded. Bytes from 0x80 up, the parts of multibyte characters, compare as
// they stand.
unsigned char folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 ? static_cast<unsigned char>(std::tolower(u)) : u;
}

// Distance 0 means equal apart from ASCII case, so "port" matches "Port".
bool sameName(std::string_view a, std::string_view b) { return SettingsFile::EditDistance(a, b) == 0; }

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, name); });
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path file, std::string program, std::vector<SettingsKey> keys)
    : m_file(std::move(file)), m_program(std::move(program)), m_keys(std::move(keys)) {}

SettingsFile SettingsFile::UpdateIni(const std::filesystem::path& programFolder) {
  // IsUpdate and UpdatingTo are the programs', the limits the updater's.
  return SettingsFile(programFolder / kUpdateFolderName / kUpdateIniFileName, "the self-update",
                      {{"Update", "IsUpdate", "1"},
                       {"Update", "UpdatingTo", ""},
                       {"Update", "MaxArchiveMB", ""},
                       {"Update", "MaxUnpackedMB", ""},
                       {"Update", "DownloadTimeLimitSeconds", ""}});
}

std::vector<SettingsFile::Note> SettingsFile::PrepareAtStart(const SettingsFile& settings,
                                                            const std::filesystem::path& programFolder) {
  std::vector<Note> notes = settings.Prepare();
  // The update ini is only checked, never created or filled, and its notes follow the program's
  // own.
  for (Note& note : UpdateIni(programFolder).UnknownEntries()) notes.push_back(std::move(note));
  return notes;
}

int SettingsFile::EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: a typed name is most often one slip (a letter left out, doubled,
  // wrong or two swapped) from the one meant.
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  // Row and column zero count the edits needed to build a prefix from nothing, so turning "abc"
  // into "" costs 3.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of two neighbours costs 1. "Prot" against "Port" gives 1, where insertions,
      // deletions and substitutions alone give 2.
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string SettingsFile::ClosestName(std::string_view name, const std::vector<std::string>& known) {
  std::string best;
  // Starting above kMaxSuggestDistance takes only candidates within it. A tie keeps the earlier
  // candidate, since only a smaller distance replaces best.
  int bestDistance = kMaxSuggestDistance + 1;
  for (const std::string& candidate : known) {
    const int distance = EditDistance(name, candidate);
    // A name of one or two letters is within two edits of any other short name.
    if (distance >= static_cast<int>(std::min(name.size(), candidate.size()))) continue;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

// Section names come in the order they first appear among the keys, each kept once whatever its
// case.
std::vector<std::string> SettingsFile::sections() const {
  std::vector<std::string> names;
  for (const SettingsKey& k : m_keys)
    if (!contains(names, k.section)) names.push_back(k.section);
  return names;
}

std::vector<std::string> SettingsFile::keysOf(const std::string& section) const {
  std::vector<std::string> names;
  for (const SettingsKey& k : m_keys)
    if (sameName(k.section, section)) names.push_back(k.key);
  return names;
}

std::string SettingsFile::newFileText() const {
  // GBK with CR LF line ends, as every ini of the system; ';' lines are comments to the reader.
  std::string text = "; " + m_program + " settings, written with their defaults at its first start.\r\n" +
                     "; Edit a value and restart " + m_program + " to apply it.\r\n";
  for (const std::string& section : sections()) {
    std::string lines;
    for (const SettingsKey& k : m_keys)
      if (k.writtenAtCreation && sameName(k.section, section)) lines += k.key + "=" + k.initial + "\r\n";
    // A section whose keys are all left out of the new file gets no header either.
    if (!lines.empty()) text += "[" + section + "]\r\n" + lines;
  }
  // The text is built in UTF-8 and converted once at the end.
  return platform::Utf8ToGbk(text);
}

std::vector<SettingsFile::Note> SettingsFile::Prepare() const {
  std::string error;
  // The steps run in order, and the first that reports Created or Failed ends Prepare.
  // UnknownEntries runs only when both steps report Exists.
  switch (platform::CreateNewFile(m_file, newFileText(), m_holdsPassword, &error)) {
    case platform::NewFileResult::Created:
      return {{Level::Info, m_file.string() + ": not found; written with the default of every setting"}};
    case platform::NewFileResult::Failed:
      return {{Level::Error, m_file.string() + ": not found and cannot be written (" + error +
                                 "); every setting takes its default"}};
    case platform::NewFileResult::Exists:
      break;
  }
  // An empty file holds no setting: the installer makes one where the program cannot create it.
  switch (platform::FillEmptyFile(m_file, newFileText(), m_holdsPassword, &error)) {
    case platform::NewFileResult::Created:
      return {{Level::Info, m_file.string() + ": empty; written with the default of every setting"}};
    case platform::NewFileResult::Failed:
      return {{Level::Error, m_file.string() + ": empty and cannot be written (" + error +
                                 "); every setting takes its default"}};
    case platform::NewFileResult::Exists:
      break;
  }
  return UnknownEntries();
}

std::string SettingsFile::unknownKeyText(const std::string& section, const std::string& key) const {
  // Hints are tried in order: the same key in another section, then a near name in this section,
  // then a near name in any other section. Only the first hint that applies is given.
  std::string text = m_file.string() + ": key \"" + key + "\" in [" + section + "] is not a setting of " + m_program +
                     " and has no effect";
  for (const std::string& other : sections()) {
    if (!sameName(other, section) && contains(keysOf(other), key)) return text + "; it belongs in [" + other + "]";
  }
  if (const std::string meant = ClosestName(key, keysOf(section)); !meant.empty())
    return text + "; did you mean \"" + meant + "\"?";
  for (const std::string& other : sections()) {
    if (sameName(other, section)) continue;
    if (const std::string meant = ClosestName(key, keysOf(other)); !meant.empty())
      return text + "; did you mean \"" + meant + "\" in [" + other + "]?";
  }
  return text;
}

std::vector<SettingsFile::Note> SettingsFile::UnknownEntries() const {
  std::vector<Note> notes;
  const platform::IniFile ini(m_file);
  const std::vector<std::string> known = sections();
  for (const std::string& section : ini.sectionNames()) {
    // The file's section is matched without case, and *match then gives the spelling used in the
    // keys, so keysOf finds them.
    const auto match = std::find_if(known.begin(), known.end(), [&](const std::string& s) { return sameName(s, section); });
    if (match == known.end()) {
      std::string text = m_file.string() + ": section [" + section + "] is not read by " + m_program +
                         "; its keys have no effect";
      if (const std::string meant = ClosestName(section, known); !meant.empty()) text += "; did you mean [" + meant + "]?";
      notes.push_back({Level::Warning, std::move(text)});
      continue;
    }
    const std::vector<std::string> keys = keysOf(*match);
    // keyNames gets the file's own spelling of the section. Every key not among the known ones,
    // compared without case, gets a warning.
    for (const std::string& key : ini.keyNames(section)) {
      if (!contains(keys, key)) notes.push_back({Level::Warning, unknownKeyText(*match, key)});
    }
  }
  return notes;
}

}  // namespace quorvan::common
