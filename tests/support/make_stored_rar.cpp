// make-stored-rar ARCHIVE NAME FILE [NAME FILE ...]: a RAR archive of stored files (mode 0755),
// for update fixtures outside the tests (scripts/installed-selfupdate-check).
#include <cstdio>

#include "support/StoredRarWriter.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: make-stored-rar ARCHIVE NAME FILE [NAME FILE ...]\n");
    return 2;
  }
  quorvan::test::StoredRarWriter rar(argv[1]);
  for (int i = 2; i + 1 < argc; i += 2) rar.addFileFrom(argv[i], argv[i + 1], 0755);
  return rar.finish() ? 0 : 1;
}
