/*
 * Installs an update archive into a program folder in three stages. First, a header-only scan with
 * libarchive refuses bad names, links, special files, oversized totals and truncated RARs. Second,
 * entries are extracted into a per-process staging folder, with the written bytes counted and RAR
 * CRCs checked through TArchiveHeaders. Third, each staged item is moved into the target, and
 * every file it replaces is renamed into a per-process set-aside folder. The recorded moves let
 * Rollback undo the install, while Commit, which the destructor also runs, forgets them and
 * deletes the set-aside folder.
 */
#include "updater/TArchiveUnpacker.h"

#include "updater/TArchiveHeaders.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

namespace quorvan::updater {

namespace fs = std::filesystem;

namespace {

// Without ARCHIVE_EXTRACT_PERM the umask holds and no set-id bit is restored.
constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                           ARCHIVE_EXTRACT_UNLINK;

// These deleters let unique_ptr free the reader and the disk writer on every early return.
struct ArchiveCloser {
  void operator()(archive* a) const {
    if (a != nullptr) archive_read_free(a);
  }
};
struct DiskCloser {
  void operator()(archive* a) const {
    if (a != nullptr) archive_write_free(a);
  }
};

// The UTF-8 name is preferred, then the raw one, then an empty string, which RelativeEntryPath
// refuses.
std::string entryName(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 != nullptr) return utf8;
  const char* raw = archive_entry_pathname(entry);
  return raw != nullptr ? raw : "";
}

// Compares the components of both canonical forms: with folder /opt/app, the path /opt/app/lib
// passes and /opt/other fails. weakly_canonical resolves links in the parts that exist, so a
// linked folder pointing elsewhere fails too.
bool isInside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto r = resolved.begin();
  for (; b != base.end(); ++b, ++r) {
    if (r == resolved.end() || *b != *r) return false;
  }
  return true;
}

constexpr int kReadBlockBytes = 65536;

// Every format libarchive reads from a file except the streaming zip reader, which takes a zip
// without its central directory entry by entry, and mtree, which names files on this machine.
void supportUpdateFormats(archive* reader) {
  archive_read_support_filter_all(reader);
  archive_read_support_format_7zip(reader);
  archive_read_support_format_ar(reader);
  archive_read_support_format_cab(reader);
  archive_read_support_format_cpio(reader);
  archive_read_support_format_iso9660(reader);
  archive_read_support_format_lha(reader);
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_xar(reader);
  archive_read_support_format_zip_seekable(reader);
}

std::string readerError(archive* reader, const char* fallback) {
  const char* why = archive_error_string(reader);
  return why != nullptr ? why : fallback;
}

// Names, kinds and sizes: what both passes refuse. relative receives the entry's own path.
bool checkEntry(archive_entry* entry, fs::path& relative, std::string& error) {
  // The name is checked first so that every refusal can quote it, and the hardlink field is tested
  // apart from the file type because it is a separate field.
  const std::string name = entryName(entry);
  if (!TArchiveUnpacker::RelativeEntryPath(name, relative)) {
    error = "refused entry \"" + name + "\": absolute or climbing name";
    return false;
  }
  const auto type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
    error = "refused entry \"" + name + "\": links are not installed";
    return false;
  }
  if (type != AE_IFREG && type != AE_IFDIR) {
    error = "refused entry \"" + name + "\": not a file or folder";
    return false;
  }
  return true;
}

std::string tooLargeError(std::uint64_t maxBytes) {
  return "refused: the archive unpacks to more than " + std::to_string(maxBytes) + " bytes";
}

class ArchiveReader {
 public:
  bool open(const fs::path& path, std::string& error) {
    // Each open builds a fresh reader, and any earlier one is freed by reset.
    m_reader.reset(archive_read_new());
    if (!m_reader) {
      error = "libarchive could not be set up";
      return false;
    }
    supportUpdateFormats(m_reader.get());
    if (archive_read_open_filename(m_reader.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
      error = "cannot open the archive: " + readerError(m_reader.get(), "unknown format");
      return false;
    }
    return true;
  }
  // Hands every entry that passes checkEntry, with its relative path, to visit; false (error set)
  // when the archive is damaged, an entry is refused or visit returns false.
  template <typename Visit>
  bool forEachEntry(std::string& error, Visit visit) {
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(m_reader.get(), &entry);
      if (r == ARCHIVE_EOF) return true;
      // An ARCHIVE_WARN header still passes, and only worse codes count as damage.
      if (r < ARCHIVE_WARN) {
        error = "damaged archive: " + readerError(m_reader.get(), "unreadable header");
        return false;
      }
      fs::path relative;
      if (!checkEntry(entry, relative, error) || !visit(entry, relative)) return false;
    }
  }
  archive* get() const { return m_reader.get(); }

 private:
  std::unique_ptr<archive, ArchiveCloser> m_reader;
};

// Pass 1: every header to the end, nothing written.
bool scanArchive(const fs::path& archivePath, std::uint64_t maxBytes, std::string& error) {
  ArchiveReader reader;
  if (!reader.open(archivePath, error)) return false;
  std::uint64_t declared = 0;
  int entries = 0;
  int format = 0;
  const bool read = reader.forEachEntry(error, [&](archive_entry* entry, const fs::path&) {
    // Only sizes that headers declare are summed, and negative ones count as 0: with a 2 GiB
    // limit, two entries declaring 1.5 GiB each stop at the second.
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry) != 0) {
      declared += static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
      if (declared > maxBytes) {
        error = tooLargeError(maxBytes);
        return false;
      }
    }
    // Skipping the data moves the reader past it, so that damage in later headers is reached in
    // this pass.
    if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) {
      error = "damaged entry \"" + entryName(entry) + "\": " + readerError(reader.get(), "read error");
      return false;
    }
    ++entries;
    // The format is known only once a header has been read, so the value from the last entry is
    // kept.
    format = archive_format(reader.get());
    return true;
  });
  if (!read) return false;
  if (entries == 0) {
    error = "the archive holds nothing";
    return false;
  }
  // libarchive takes a RAR that stops between two entries for a whole one.
  const bool rar = (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAR ||
                   (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAR_V5;
  // For a RAR, TArchiveHeaders walks the blocks itself; any other format passes here.
  return !rar || TArchiveUnpacker::ReachesEndBlock(archivePath, error);
}

// A program by its first bytes: an ELF file, or a script naming its interpreter.
bool looksLikeProgram(const void* block, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(block);
  if (size >= 4 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') return true;
  return size >= 2 && p[0] == '#' && p[1] == '!';
}

// Executable by whoever may read it (the mode is already under the umask).
void makeExecutable(const fs::path& file) {
  std::error_code ec;
  const auto perms = fs::status(file, ec).permissions();
  if (ec) return;
  const auto read = static_cast<unsigned>(perms) & 0444u;
  // Shifting the read bits right by two makes them execute bits: 0640 & 0444 = 0440 becomes 0110,
  // and these are added to the mode rather than replacing it.
  fs::permissions(file, static_cast<fs::perms>(read >> 2), fs::perm_options::add, ec);
}

// Pass 2: every entry into the current folder (the staging folder), bytes counted, each RAR
// entry's data checked against the CRC32 of its header, and a program from an archive made
// without Unix permissions made executable.
bool extractToStaging(const fs::path& archivePath, std::uint64_t maxBytes, std::string& error) {
  ArchiveReader reader;
  std::unique_ptr<archive, DiskCloser> disk(archive_write_disk_new());
  if (!disk) {
    error = "libarchive could not be set up";
    return false;
  }
  archive_write_disk_set_options(disk.get(), kDiskFlags);
  archive_write_disk_set_standard_lookup(disk.get());
  if (!reader.open(archivePath, error)) return false;
  // A format that is neither RAR nor zip reads as Kind::Other, so zipEntry returns null and
  // neither a CRC check nor an execute hint applies.
  const TArchiveHeaders headers = TArchiveHeaders::Read(archivePath);
  std::uint64_t written = 0;
  std::size_t index = 0;
  const bool unpacked = reader.forEachEntry(error, [&](archive_entry* entry, const fs::path& relative) {
    const std::string name = entryName(entry);
    const TArchiveHeaders::Entry* header =
        headers.kind == TArchiveHeaders::Kind::Rar ? headers.rarEntry(index++) : headers.zipEntry(name);
    if (headers.kind == TArchiveHeaders::Kind::Rar && header == nullptr) {
      error = "damaged archive: entry \"" + name + "\" has no header of its own";
      return false;
    }
    // The entry is written under its cleaned relative path, which lands inside the staging folder
    // because that is the current directory.
    archive_entry_set_pathname(entry, relative.c_str());
    if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN) {
      error = "cannot unpack \"" + name + "\": " + archive_error_string(disk.get());
      return false;
    }
    bool program = false;
    if (archive_entry_filetype(entry) == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      std::uint32_t crc = 0;
      for (;;) {
        const int d = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        // A warning while reading data is a checksum or format fault: the archive is damaged.
        if (d != ARCHIVE_OK) {
          error = "damaged entry \"" + name + "\": " + readerError(reader.get(), "read error");
          return false;
        }
        // Sizes in headers can lie: what is written counts.
        written += size;
        if (written > maxBytes) {
          error = tooLargeError(maxBytes);
          return false;
        }
        // Only the block at offset 0 is tested for a program's leading bytes.
        if (offset == 0 && size > 0) program = looksLikeProgram(block, size);
        // The CRC accumulates over the blocks in the order they are read, chained through Crc32.
        crc = TArchiveHeaders::Crc32(crc, block, size);
        if (archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_OK) {
          error = "cannot write \"" + name + "\": " + archive_error_string(disk.get());
          return false;
        }
      }
      // readZip never sets hasCrc, so only RAR entries are checked here.
      if (header != nullptr && header->hasCrc && crc != header->crc) {
        error = "damaged entry \"" + name + "\": its data does not match the CRC32 of its header";
        return false;
      }
    }
    if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN) {
      error = "cannot finish \"" + name + "\": " + archive_error_string(disk.get());
      return false;
    }
    // An archive made on Windows carries no execute bits: a program gets them here.
    if (program && header != nullptr && !header->unixMode) makeExecutable(relative);
    return true;
  });
  if (!unpacked) return false;
  if (archive_write_close(disk.get()) < ARCHIVE_WARN) {
    error = std::string("cannot finish unpacking: ") + archive_error_string(disk.get());
    return false;
  }
  return true;
}

}  // namespace

bool TArchiveUnpacker::RelativeEntryPath(std::string_view name, fs::path& relative) {
  relative.clear();
  // Splits on both / and \, so "a//./b\c" becomes a/b/c, while "../x" and "a\..\b" give false. A
  // name with an item holding a byte below 32, or one with no items left such as "./", is refused
  // as well.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // A colon as the second character marks a drive name such as "C:x", which is refused.
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..."
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t cut = name.find_first_of("/\\", start);
    const std::string_view item = name.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (item == "..") return false;
    for (const char c : item) {
      if (static_cast<unsigned char>(c) < 32) return false;
    }
    if (!item.empty() && item != ".") relative /= std::string(item);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return !relative.empty();
}

bool TArchiveUnpacker::ReachesEndBlock(const fs::path& archivePath, std::string& error) {
  // A file with no RAR signature reads with whole true and so passes, while an unreadable file
  // fails.
  const TArchiveHeaders headers = TArchiveHeaders::Read(archivePath);
  if (!headers.readable) {
    error = "cannot read the archive";
    return false;
  }
  if (!headers.whole) error = "the archive ends before its end block: truncated";
  return headers.whole;
}

// The staging and set-aside folders are named after the process id, so updater processes sharing
// one workFolder keep separate folders.
TArchiveUnpacker::TArchiveUnpacker(fs::path archive, fs::path targetFolder, fs::path workFolder,
                                   std::uint64_t maxUnpackedBytes)
    : m_archive(std::move(archive)),
      m_target(std::move(targetFolder)),
      m_staging(workFolder / (".unpack_" + std::to_string(::getpid()))),
      m_backup(workFolder / (".replaced_" + std::to_string(::getpid()))),
      m_maxBytes(maxUnpackedBytes) {}

TArchiveUnpacker::~TArchiveUnpacker() {
  // After a successful Unpack this deletes the set-aside files; after Rollback, m_moves is already
  // empty.
  Commit();
}

bool TArchiveUnpacker::Unpack(std::string& error) {
  std::error_code ec;
  // Leftovers from an earlier run under the same process id are cleared first.
  fs::remove_all(m_staging, ec);
  fs::remove_all(m_backup, ec);
  // The path is made absolute because the working directory changes during extraction.
  const fs::path absoluteArchive = fs::absolute(m_archive, ec);
  if (!scanArchive(absoluteArchive, m_maxBytes, error)) return false;
  bool ok = fs::create_directories(m_staging, ec) && !ec;
  if (!ok) error = "cannot create the staging folder: " + ec.message();
  if (ok) {
    // Names are unpacked relative to the staging folder, so libarchive's own checks (no absolute
    // name, no "..", no link on the way) apply to the entry's name and not to where we install.
    const int previous = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous < 0 || ::chdir(m_staging.c_str()) != 0) {
      error = "cannot enter the staging folder";
      ok = false;
    } else {
      ok = extractToStaging(absoluteArchive, m_maxBytes, error);
    }
    if (previous >= 0) {
      if (::fchdir(previous) != 0) error += " (cannot return to the previous folder)";
      ::close(previous);
    }
  }
  // moveIntoPlace runs only when extraction succeeded. The set-aside folder is kept after a
  // success so that Commit or Rollback can act on it.
  ok = ok && moveIntoPlace(error);
  fs::remove_all(m_staging, ec);
  if (!ok) fs::remove_all(m_backup, ec);
  return ok;
}

void TArchiveUnpacker::Commit() {
  m_moves.clear();
  std::error_code ec;
  fs::remove_all(m_backup, ec);
}

bool TArchiveUnpacker::Rollback(std::string& error) {
  undoMoves();
  std::error_code ec;
  bool whole = true;
  // What could not be put back stays in the set-aside folder for the administrator.
  if (fs::exists(m_backup, ec)) {
    for (auto it = fs::recursive_directory_iterator(m_backup, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_directory()) whole = false;
    }
  }
  if (!whole) {
    error = "some replaced files could not be put back; they are in " + m_backup.string();
    return false;
  }
  fs::remove_all(m_backup, ec);
  return true;
}

void TArchiveUnpacker::undoMoves() {
  std::error_code ec;
  for (auto m = m_moves.rbegin(); m != m_moves.rend(); ++m) {
    // Files go first (the list is undone backwards), so a folder we created is empty by now.
    fs::remove(m->target, ec);
    if (!m->backup.empty()) fs::rename(m->backup, m->target, ec);
  }
  m_moves.clear();
}

bool TArchiveUnpacker::moveIntoPlace(std::string& error) {
  std::error_code ec;
  std::vector<fs::path> items;
  // The list is collected first because renaming items out of staging while iterating would
  // disturb the iterator. Recursive iteration yields a folder before its contents, so folders
  // exist before files move into them.
  for (auto it = fs::recursive_directory_iterator(m_staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    items.push_back(it->path());
  }
  if (ec) {
    error = "cannot list the unpacked files: " + ec.message();
    return false;
  }
  auto fail = [&](std::string why) {
    error = std::move(why);
    undoMoves();
    return false;
  };
  for (const auto& item : items) {
    const fs::path relative = item.lexically_relative(m_staging);
    const fs::path dest = m_target / relative;
    const auto status = fs::symlink_status(item, ec);
    // The parent is the one checked, because dest itself may be replaced.
    if (!isInside(m_target, dest.parent_path())) {
      return fail("refused \"" + relative.string() + "\": its folder lies outside the program folder");
    }
    if (fs::is_directory(status)) {
      // A folder that already exists is reused and not recorded, so Rollback leaves it in place.
      if (fs::is_directory(fs::symlink_status(dest, ec))) continue;
      if (!fs::create_directory(dest, ec) || ec) {
        return fail("cannot create folder \"" + relative.string() + "\": " + (ec ? ec.message() : "a file is in the way"));
      }
      // It is recorded with an empty backup so that undoMoves deletes the folder it created.
      m_moves.push_back({dest, {}});
      continue;
    }
    Move m{dest, {}};
    const auto existing = fs::symlink_status(dest, ec);
    if (fs::exists(existing) || fs::is_symlink(existing)) {
      if (fs::is_directory(existing)) return fail("cannot replace folder \"" + relative.string() + "\" with a file");
      // The new file may run where the old one ran: its execute bits carry over.
      struct stat old {};
      // stat follows links, and only a regular file that is being replaced passes its execute bits
      // on: an old 0755 adds 0111 to the new file.
      if (fs::is_regular_file(existing) && ::stat(dest.c_str(), &old) == 0 && (old.st_mode & 0111) != 0) {
        fs::permissions(item, static_cast<fs::perms>(old.st_mode & 0111), fs::perm_options::add, ec);
      }
      m.backup = m_backup / relative;
      fs::create_directories(m.backup.parent_path(), ec);
      // This rename needs workFolder and the target on one file system.
      fs::rename(dest, m.backup, ec);
      if (ec) return fail("cannot set \"" + relative.string() + "\" aside: " + ec.message());
    }
    fs::rename(item, dest, ec);
    if (ec) {
      const std::string why = "cannot move \"" + relative.string() + "\" into place: " + ec.message();
      // The old file is put back before the earlier moves are undone.
      if (!m.backup.empty()) fs::rename(m.backup, dest, ec);
      return fail(why);
    }
    m_moves.push_back(m);
  }
  return true;
}

bool TArchiveUnpacker::Unpack(const fs::path& archive, const fs::path& targetFolder, const fs::path& workFolder,
                              std::string& error, std::uint64_t maxUnpackedBytes) {
  TArchiveUnpacker unpacker(archive, targetFolder, workFolder, maxUnpackedBytes);
  // Commit runs straight away, so this form leaves nothing to roll back.
  if (!unpacker.Unpack(error)) return false;
  unpacker.Commit();
  return true;
}

}  // namespace quorvan::updater
