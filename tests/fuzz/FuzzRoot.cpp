/*
 * Gives the fuzz targets a temporary directory tree in place of the board's file system, and
 * helpers that work inside it. The first call of root() builds the tree, and the file helpers and
 * freshStation go through it, so they can be called in any order.
 */
#include "FuzzRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "state/Defaults.h"
#include "state/Works.h"

namespace fuzz {

namespace {

// Removes what is inside dir but keeps dir itself; a directory that can't be opened is skipped.
void emptyDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    // lstat doesn't follow links, so a link to a directory is unlinked and its target left alone.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      emptyDir(path);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  closedir(d);
}

std::string makeRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hfamp-fuzz.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  // Parents come before children, as mkdir makes one level only.
  for (const char* sub : {"/opt", "/opt/set", "/mnt", "/var", "/var/log"}) mkdir((templ + sub).c_str(), 0755);
  setSysRoot(templ);
  // Millions of runs: no trace files, nothing on the terminal.
  logAttachRoot("");
  logQuietStderr(true);
  return templ;
}

}  // namespace

const std::string& root() {
  static std::string dir = makeRoot();
  return dir;
}

void clearConfig() {
  emptyDir(root() + "/opt/set");
  emptyDir(root() + "/mnt");
}

void writeFile(const char* boardPath, const uint8_t* data, size_t size) {
  std::string path = root() + boardPath;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    perror(path.c_str());
    abort();
  }
  // With size 0 the open has already left an empty file.
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
}

void writeFile(const char* boardPath, const std::string& text) {
  writeFile(boardPath, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string readFile(const char* boardPath) {
  std::string out;
  FILE* f = fopen((root() + boardPath).c_str(), "rb");
  // A missing file reads the same as an empty one.
  if (f == nullptr) return out;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

std::unique_ptr<Station> freshStation() {
  // Redirects the paths before the record is built and filled.
  root();
  auto st = std::make_unique<Station>();
  st->link();
  InitGlobalVar(&st->works);
  return st;
}

void check(bool ok, const char* property) {
  if (ok) return;
  fprintf(stderr, "fuzz property broken: %s\n", property);
  abort();
}

}  // namespace fuzz
