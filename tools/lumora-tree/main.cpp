// lumora-tree: the steps the package's maintainer scripts take as root inside
// the install tree. The service account may create, rename and replace entries
// in the tree's own folder, dll/ and the folders it owns, so every entry there
// is hostile: a name is never followed when it is a symbolic link, owners and
// modes are set on the descriptor of the very file or folder that was checked,
// and a file root makes is written under a random name nobody else can have
// made and then linked to its name, never over an existing entry. An entry
// that is not what the step expects is refused with a message and left alone.
//
//   lumora-tree TREE dir  PATH OWNER:GROUP MODE [--all]
//       makes the folder when it is missing, sets its owner and mode; --all
//       also gives every file and folder beneath it to OWNER:GROUP (modes kept),
//       without following links or leaving the filesystem
//   lumora-tree TREE file PATH OWNER:GROUP MODE
//       sets a regular file's owner and mode; a missing file is no fault
//   lumora-tree TREE new  PATH OWNER:GROUP MODE  < CONTENT
//       makes the file from standard input (at most 1 MiB); never replaces
//   lumora-tree TREE link PATH TARGET
//       makes PATH a symbolic link to the text TARGET (never looked at); done
//       when it already is that link, refused when anything else is there
//   lumora-tree TREE unlink PATH TARGET
//       removes PATH when it is a symbolic link to the text TARGET; anything
//       else there is left alone
//
// TREE is root's own path and is followed; PATH is relative to it ("." is the
// tree itself) and none of its parts is followed. MODE is octal, or "-" to
// leave it. Exit status: 0 done, 2 something refused (each said on standard
// error), 1 a fault (bad arguments, a failing system call).
//
// Run by packaging/debian/setup-tree.sh, one step per call, single-threaded.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kFault = 1;
constexpr int kRefused = 2;
constexpr size_t kMaxContent = 1 << 20;
constexpr int kMaxDepth = 64;

std::string g_tree;  // for messages only
int g_status = kDone;

// Names come from the service account: a control character in one must not
// start a line of its own in the installation's output.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

void Refuse(const std::string& rel, const std::string& why) {
  std::fprintf(stderr, "lumora-tef: REFUSED: %s/%s %s: left alone\n", g_tree.c_str(), Printable(rel).c_str(),
               why.c_str());
  if (g_status == kDone) g_status = kRefused;
}

void Fault(const std::string& rel, const char* what) {
  const int err = errno;
  std::fprintf(stderr, "lumora-tef: %s/%s: %s: %s\n", g_tree.c_str(), Printable(rel).c_str(), what,
               std::strerror(err));
  g_status = kFault;
}

// What an entry is, in the words of the refusals.
std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "is a symbolic link";
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISREG(mode)) return "is a regular file";
  return "is a special file (a FIFO, socket or device)";
}

std::string KindAt(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "cannot be looked at";
  return KindOf(st.st_mode);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
// A FIFO put in a file's place must not block the open; fstat then refuses it.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Opens the folder name in dir without following it; refuses anything else.
Fd OpenFolder(int dir, const std::string& name, const std::string& rel) {
  Fd fd(::openat(dir, name.c_str(), kDirFlags));
  if (!fd.ok()) {
    if (errno == ELOOP || errno == ENOTDIR)
      Refuse(rel, KindAt(dir, name) + ", not a folder");
    else
      Fault(rel, "open");
  }
  return fd;
}

struct Target {
  Fd parent;
  std::string name;  // "." for the tree itself
};

// The folder that holds rel and rel's last part, each part opened without
// following it. Refuses "..", absolute paths and empty parts.
bool Resolve(int tree, const std::string& rel, Target& out) {
  if (rel == ".") {
    out.parent = Fd(::dup(tree));
    out.name = ".";
    return out.parent.ok();
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = rel.find('/', start);
    parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == "..") {
      std::fprintf(stderr, "lumora-tree: %s: a path inside the tree, without empty, \".\" or \"..\" parts\n",
                   rel.c_str());
      g_status = kFault;
      return false;
    }
  Fd dir(::dup(tree));
  std::string walked;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    walked += (i ? "/" : "") + parts[i];
    Fd next = OpenFolder(dir.get(), parts[i], walked);
    if (!next.ok()) return false;
    dir = std::move(next);
  }
  out.parent = std::move(dir);
  out.name = parts.back();
  return true;
}

bool SetOwnerAndMode(int fd, const struct stat& st, uid_t uid, gid_t gid, int mode, const std::string& rel) {
  if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd, uid, gid) != 0) {
    Fault(rel, "fchown");
    return false;
  }
  // fchown clears set-user and set-group bits: the mode goes last.
  if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    Fault(rel, "fchmod");
    return false;
  }
  return true;
}

// A regular file with a second name may be someone else's file linked here;
// changing it would change that file.
bool OtherNames(const struct stat& st, uid_t uid, gid_t gid, int mode) {
  const bool changes = st.st_uid != uid || st.st_gid != gid || (mode >= 0 && (st.st_mode & 07777) != static_cast<mode_t>(mode));
  return changes && st.st_nlink > 1;
}

// Gives everything beneath the open folder dir to uid:gid, modes kept.
void GiveBeneath(int dir, const struct stat& dir_st, const std::string& rel, uid_t uid, gid_t gid, int depth) {
  if (depth > kMaxDepth) {
    Refuse(rel, "lies deeper than " + std::to_string(kMaxDepth) + " folders");
    return;
  }
  Fd listing(::dup(dir));
  DIR* d = listing.ok() ? ::fdopendir(listing.get()) : nullptr;
  if (!d) {
    Fault(rel, "read folder");
    return;
  }
  listing.release();  // the DIR owns it now
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = rel + "/" + name;
    struct stat seen {};
    if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (!S_ISDIR(seen.st_mode) && !S_ISREG(seen.st_mode)) {
      Refuse(path, KindOf(seen.st_mode) + ", not a regular file or folder");
      continue;
    }
    if (seen.st_dev != dir_st.st_dev) {
      Refuse(path, "is on another filesystem");
      continue;
    }
    Fd fd(::openat(dir, name.c_str(), S_ISDIR(seen.st_mode) ? kDirFlags : kFileFlags));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
      Refuse(path, "changed while it was looked at");
      continue;
    }
    if (S_ISREG(st.st_mode) && OtherNames(st, uid, gid, -1)) {
      Refuse(path, "has other names (hard links)");
      continue;
    }
    if (!SetOwnerAndMode(fd.get(), st, uid, gid, -1, path)) continue;
    if (S_ISDIR(st.st_mode)) GiveBeneath(fd.get(), st, path, uid, gid, depth + 1);
  }
}

void StepDir(int tree, const std::string& rel, uid_t uid, gid_t gid, int mode, bool all) {
  Target t;
  if (!Resolve(tree, rel, t)) return;
  if (t.name != "." && ::mkdirat(t.parent.get(), t.name.c_str(), 0700) != 0 && errno != EEXIST) {
    Fault(rel, "mkdir");
    return;
  }
  Fd fd = OpenFolder(t.parent.get(), t.name, rel);
  struct stat st {};
  if (!fd.ok()) return;
  if (::fstat(fd.get(), &st) != 0) return Fault(rel, "fstat");
  if (!SetOwnerAndMode(fd.get(), st, uid, gid, mode, rel)) return;
  if (all) GiveBeneath(fd.get(), st, rel, uid, gid, 1);
}

void StepFile(int tree, const std::string& rel, uid_t uid, gid_t gid, int mode) {
  Target t;
  if (!Resolve(tree, rel, t)) return;
  Fd fd(::openat(t.parent.get(), t.name.c_str(), kFileFlags));
  if (!fd.ok()) {
    if (errno == ENOENT) return;
    if (errno == ELOOP || errno == ENXIO)
      Refuse(rel, KindAt(t.parent.get(), t.name) + ", not a regular file");
    else
      Fault(rel, "open");
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fault(rel, "fstat");
  if (!S_ISREG(st.st_mode)) return Refuse(rel, KindOf(st.st_mode) + ", not a regular file");
  if (OtherNames(st, uid, gid, mode)) return Refuse(rel, "has other names (hard links)");
  SetOwnerAndMode(fd.get(), st, uid, gid, mode, rel);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void StepNew(int tree, const std::string& rel, uid_t uid, gid_t gid, int mode) {
  std::string content;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fault(rel, "read standard input");
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > kMaxContent) {
      std::fprintf(stderr, "lumora-tree: %s: more than %zu bytes of content\n", rel.c_str(), kMaxContent);
      g_status = kFault;
      return;
    }
  }
  Target t;
  if (!Resolve(tree, rel, t)) return;
  if (t.name == ".") return Refuse(rel, "is the tree itself, not a file to make");
  struct stat st {};
  if (::fstatat(t.parent.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return Refuse(rel, "already exists (" + KindOf(st.st_mode).substr(3) + "), not made again");
  unsigned char random[8];
  if (::getrandom(random, sizeof random, 0) != sizeof random) return Fault(rel, "getrandom");
  std::string temp = "." + t.name + ".";
  for (unsigned char c : random) {
    static const char* hex = "0123456789abcdef";
    temp += hex[c >> 4];
    temp += hex[c & 15];
  }
  // O_EXCL never follows a link and never opens what another made.
  Fd fd(::openat(t.parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return Fault(rel, "create a temporary file");
  struct stat made {};
  const bool written = WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &made) == 0 &&
                       SetOwnerAndMode(fd.get(), made, uid, gid, mode, rel);
  // linkat never replaces an entry and never follows the new name.
  if (written && ::linkat(t.parent.get(), temp.c_str(), t.parent.get(), t.name.c_str(), 0) != 0) {
    if (errno == EEXIST)
      Refuse(rel, "appeared while it was made, not made");
    else
      Fault(rel, "link into place");
  } else if (!written && g_status == kDone) {
    Fault(rel, "write");
  }
  ::unlinkat(t.parent.get(), temp.c_str(), 0);
}

void StepLink(int tree, const std::string& rel, const std::string& target) {
  Target t;
  if (!Resolve(tree, rel, t)) return;
  if (t.name == ".") return Refuse(rel, "is the tree itself, not a link to make");
  if (::symlinkat(target.c_str(), t.parent.get(), t.name.c_str()) == 0) return;
  if (errno != EEXIST) return Fault(rel, "symlink");
  char buf[4096];
  const ssize_t n = ::readlinkat(t.parent.get(), t.name.c_str(), buf, sizeof buf);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf && std::string(buf, static_cast<size_t>(n)) == target) return;
  if (n < 0) return Refuse(rel, KindAt(t.parent.get(), t.name) + ", not a link");
  Refuse(rel, "is a link to another file, not replaced");
}

void StepUnlink(int tree, const std::string& rel, const std::string& target) {
  Target t;
  if (!Resolve(tree, rel, t) || t.name == ".") return;
  char buf[4096];
  const ssize_t n = ::readlinkat(t.parent.get(), t.name.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf || std::string(buf, static_cast<size_t>(n)) != target) return;
  if (::unlinkat(t.parent.get(), t.name.c_str(), 0) != 0 && errno != ENOENT) Fault(rel, "unlink");
}

bool ParseOwner(const std::string& text, uid_t& uid, gid_t& gid) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string user = text.substr(0, colon);
  const std::string group = text.substr(colon + 1);
  const struct passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return false;
  uid = pw->pw_uid;
  const struct group* gr = ::getgrnam(group.c_str());
  if (!gr) return false;
  gid = gr->gr_gid;
  return true;
}

int ParseMode(const std::string& text) {
  if (text == "-") return -1;
  if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos) return -2;
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 8));
}

int Usage() {
  std::fprintf(stderr,
               "usage: lumora-tree TREE dir  PATH OWNER:GROUP MODE [--all]\n"
               "       lumora-tree TREE file PATH OWNER:GROUP MODE\n"
               "       lumora-tree TREE new  PATH OWNER:GROUP MODE < CONTENT\n"
               "       lumora-tree TREE link PATH TARGET\n"
               "       lumora-tree TREE unlink PATH TARGET\n");
  return kFault;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[2]) == "link" || std::string(argv[2]) == "unlink")) {
    g_tree = argv[1];
    Fd tree(::open(g_tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tree.ok()) {
      Fault(".", "open the tree");
      return kFault;
    }
    if (std::string(argv[2]) == "link")
      StepLink(tree.get(), argv[3], argv[4]);
    else
      StepUnlink(tree.get(), argv[3], argv[4]);
    return g_status;
  }
  if (argc < 6 || argc > 7) return Usage();
  g_tree = argv[1];
  const std::string step = argv[2];
  const std::string rel = argv[3];
  const bool all = argc == 7 && std::string(argv[6]) == "--all";
  if (argc == 7 && (!all || step != "dir")) return Usage();
  uid_t uid;
  gid_t gid;
  if (!ParseOwner(argv[4], uid, gid)) {
    std::fprintf(stderr, "lumora-tree: %s: no such owner and group\n", argv[4]);
    return kFault;
  }
  const int mode = ParseMode(argv[5]);
  if (mode == -2) return Usage();
  Fd tree(::open(g_tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tree.ok()) {
    Fault(".", "open the tree");
    return kFault;
  }
  if (step == "dir")
    StepDir(tree.get(), rel, uid, gid, mode, all);
  else if (step == "file")
    StepFile(tree.get(), rel, uid, gid, mode);
  else if (step == "new")
    StepNew(tree.get(), rel, uid, gid, mode);
  else
    return Usage();
  return g_status;
}
