#include "updater/TArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <vector>

namespace quorvan::updater {

namespace fs = std::filesystem;

namespace {

constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                           ARCHIVE_EXTRACT_UNLINK;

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

std::string entryName(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 != nullptr) return utf8;
  const char* raw = archive_entry_pathname(entry);
  return raw != nullptr ? raw : "";
}

// A link target stays inside when, taken from the link's own folder, it never climbs above the root.
bool linkStaysInside(const fs::path& linkRelative, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  int depth = 0;
  for (const auto& part : linkRelative.parent_path()) {
    (void)part;
    ++depth;
  }
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t cut = target.find_first_of("/\\", start);
    const std::string_view item = target.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (item == "..") {
      if (--depth < 0) return false;
    } else if (!item.empty() && item != ".") {
      ++depth;
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return true;
}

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

bool extractToStaging(const fs::path& archivePath, std::string& error) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  std::unique_ptr<archive, DiskCloser> disk(archive_write_disk_new());
  if (!reader || !disk) {
    error = "libarchive could not be set up";
    return false;
  }
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  archive_write_disk_set_options(disk.get(), kDiskFlags);
  archive_write_disk_set_standard_lookup(disk.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 65536) != ARCHIVE_OK) {
    error = std::string("cannot open the archive: ") + archive_error_string(reader.get());
    return false;
  }
  int entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      const char* why = archive_error_string(reader.get());
      error = std::string("damaged archive: ") + (why ? why : "unreadable header");
      return false;
    }
    const std::string name = entryName(entry);
    fs::path relative;
    if (!TArchiveUnpacker::RelativeEntryPath(name, relative)) {
      error = "refused entry \"" + name + "\": absolute or climbing name";
      return false;
    }
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
      fs::path linkRelative;
      if (!TArchiveUnpacker::RelativeEntryPath(hardlink, linkRelative)) {
        error = "refused entry \"" + name + "\": hard link out of the folder";
        return false;
      }
      archive_entry_set_hardlink(entry, linkRelative.c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !linkStaysInside(relative, target)) {
        error = "refused entry \"" + name + "\": link out of the folder";
        return false;
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      error = "refused entry \"" + name + "\": not a file, folder or link";
      return false;
    }
    archive_entry_set_pathname(entry, relative.c_str());
    if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN) {
      error = "cannot unpack \"" + name + "\": " + archive_error_string(disk.get());
      return false;
    }
    if (type == AE_IFREG && archive_entry_size(entry) != 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int d = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        // A warning while reading data is a checksum or format fault: the archive is damaged.
        if (d != ARCHIVE_OK) {
          const char* why = archive_error_string(reader.get());
          error = "damaged entry \"" + name + "\": " + (why ? why : "read error");
          return false;
        }
        if (archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_OK) {
          error = "cannot write \"" + name + "\": " + archive_error_string(disk.get());
          return false;
        }
      }
    }
    if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN) {
      error = "cannot finish \"" + name + "\": " + archive_error_string(disk.get());
      return false;
    }
    ++entries;
  }
  if (archive_write_close(disk.get()) < ARCHIVE_WARN) {
    error = std::string("cannot finish unpacking: ") + archive_error_string(disk.get());
    return false;
  }
  if (entries == 0) {
    error = "the archive holds nothing";
    return false;
  }
  return true;
}

struct Move {
  fs::path target;
  fs::path backup;  // empty when nothing was there
};

bool moveIntoPlace(const fs::path& staging, const fs::path& target, const fs::path& backup, std::string& error) {
  std::error_code ec;
  std::vector<fs::path> items;
  for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    items.push_back(it->path());
  }
  if (ec) {
    error = "cannot list the unpacked files: " + ec.message();
    return false;
  }
  std::vector<Move> moves;
  auto rollback = [&] {
    std::error_code rec;
    for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
      fs::remove(m->target, rec);
      if (!m->backup.empty()) fs::rename(m->backup, m->target, rec);
    }
  };
  for (const auto& item : items) {
    const fs::path relative = item.lexically_relative(staging);
    const fs::path dest = target / relative;
    const auto status = fs::symlink_status(item, ec);
    if (!isInside(target, dest.parent_path())) {
      error = "refused \"" + relative.string() + "\": its folder lies outside the program folder";
      rollback();
      return false;
    }
    if (fs::is_directory(status)) {
      if (fs::is_directory(fs::symlink_status(dest, ec))) continue;
      if (!fs::create_directory(dest, ec) || ec) {
        error = "cannot create folder \"" + relative.string() + "\": " + (ec ? ec.message() : "a file is in the way");
        rollback();
        return false;
      }
      moves.push_back({dest, {}});
      continue;
    }
    Move m{dest, {}};
    const auto existing = fs::symlink_status(dest, ec);
    if (fs::exists(existing) || fs::is_symlink(existing)) {
      if (fs::is_directory(existing)) {
        error = "cannot replace folder \"" + relative.string() + "\" with a file";
        rollback();
        return false;
      }
      m.backup = backup / relative;
      fs::create_directories(m.backup.parent_path(), ec);
      fs::rename(dest, m.backup, ec);
      if (ec) {
        error = "cannot set \"" + relative.string() + "\" aside: " + ec.message();
        rollback();
        return false;
      }
    }
    fs::rename(item, dest, ec);
    if (ec) {
      error = "cannot move \"" + relative.string() + "\" into place: " + ec.message();
      if (!m.backup.empty()) fs::rename(m.backup, dest, ec);
      rollback();
      return false;
    }
    moves.push_back(m);
  }
  return true;
}

}  // namespace

bool TArchiveUnpacker::RelativeEntryPath(std::string_view name, fs::path& relative) {
  relative.clear();
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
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

bool TArchiveUnpacker::Unpack(const fs::path& archivePath, const fs::path& targetFolder, const fs::path& workFolder,
                              std::string& error) {
  const std::string suffix = std::to_string(::getpid());
  const fs::path staging = workFolder / (".unpack_" + suffix);
  const fs::path backup = workFolder / (".replaced_" + suffix);
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::remove_all(backup, ec);
  bool ok = fs::create_directories(staging, ec) && !ec;
  if (!ok) error = "cannot create the staging folder: " + ec.message();
  if (ok) {
    // Names are unpacked relative to the staging folder, so libarchive's own checks (no absolute
    // name, no "..", no link on the way) apply to the entry's name and not to where we install.
    const int previous = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const fs::path absoluteArchive = fs::absolute(archivePath, ec);
    if (previous < 0 || ::chdir(staging.c_str()) != 0) {
      error = "cannot enter the staging folder";
      ok = false;
    } else {
      ok = extractToStaging(absoluteArchive, error);
    }
    if (previous >= 0) {
      if (::fchdir(previous) != 0) error += " (cannot return to the previous folder)";
      ::close(previous);
    }
  }
  ok = ok && moveIntoPlace(staging, targetFolder, backup, error);
  fs::remove_all(staging, ec);
  fs::remove_all(backup, ec);
  return ok;
}

}  // namespace quorvan::updater
