#include "platform/foundation/Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace paths {

// Trailing slashes of the directory go too, so join("/a//", "//b") gives "/a/b". An empty name
// returns the trimmed directory, and an empty directory still gets a slash: join("", "b") is "/b".
std::string join(std::string_view directory, std::string_view name)
{
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    std::string out(directory);
    // The size test keeps the root: "/" must not shrink to an empty string.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (name.empty())
        return out;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::string homeDirectory()
{
    // An empty or relative HOME is passed over, since its meaning would change with the working
    // directory.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string documentsDirectory()
{
    std::string base;
    // The XDG rules say a relative value is invalid and must be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        base = config;
    else
        base = join(homeDirectory(), ".config");
    std::string dir = join(base, "tonalix");
    files::createDirectories(dir);
    return dir;
}

std::string dataDirectory()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return join(data, "tonalix");
    return join(join(homeDirectory(), ".local/share"), "tonalix");
}

std::string executableDirectory()
{
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, std::size_t(n));
    auto slash = path.rfind('/');
    // For "/usr/bin/x" this is "/usr/bin"; for "/x" one character is kept, giving "/" and not an
    // empty string.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace paths

namespace files {

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

namespace {

// Callers have ruled out a regular file and got the mode from stat or fstat, which follow links,
// so neither kind has a wording here.
std::string describeKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "a special file";
}

std::string failure(const std::string& path, const std::string& why)
{
    return path + ": " + why;
}

// Closes the descriptor when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor()
    {
        // A failed open leaves -1 here, and there is nothing to close.
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same number twice, and by then it could belong to another open file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

std::string tooLarge(std::size_t maxBytes)
{
    return "larger than the limit of " + std::to_string(maxBytes) + " bytes";
}

} // namespace

foundation::Expected<Bytes> read(const std::string& path, std::size_t maxBytes)
{
    auto fail = [&](std::string reason) -> foundation::Expected<Bytes> {
        return foundation::Error{kErrorDomain, 0, failure(path, reason), reason};
    };
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) {
        return fail(std::strerror(errno));
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0) {
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(describeKind(st.st_mode) + ", not a regular file");
    }
    if (std::uint64_t(st.st_size) > maxBytes) {
        return fail(tooLarge(maxBytes));
    }
    Bytes bytes;
    bytes.reserve(std::size_t(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        if (n == 0)
            break;
        // The file may grow while it is read.
        if (bytes.size() + std::size_t(n) > maxBytes) {
            return fail(tooLarge(maxBytes));
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

std::optional<Bytes> readAll(const std::string& path, std::size_t maxBytes)
{
    return read(path, maxBytes).optional();
}

std::optional<std::string> readText(const std::string& path, std::size_t maxBytes)
{
    auto bytes = readAll(path, maxBytes);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

namespace {

// Shared by the code that builds temporary names and the code that parses them: the process id
// must follow it directly.
constexpr const char* kTemporaryMarker = ".tmp-";
// Symbolic links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;

// Writes everything or reports the errno that stopped it (0 when all went).
int writeAll(int fd, const std::uint8_t* p, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write may accept only part of the data, so the pointer and the count advance by what it
        // took.
        p += n;
        size -= std::size_t(n);
    }
    return 0;
}

std::string directoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/x/a" gives "/x" and "/a" gives "/".
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string fileNameOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names: symbolic links followed, even to a target
// that does not exist yet. Nothing for a loop of links.
std::optional<std::string> finalTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        // A path that does not exist ends the walk as well: it is the new file to create, perhaps
        // named by a dangling link.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char buf[PATH_MAX];
        ssize_t n = readlink(current.c_str(), buf, sizeof buf - 1);
        if (n <= 0)
            return current;
        std::string target(buf, std::size_t(n));
        // A relative target counts from the link's own directory: "/a/l" pointing to "b" leads to
        // "/a/b".
        current = target.front() == '/' ? target : paths::join(directoryOf(current), target);
    }
    return std::nullopt;
}

// The process id keeps names of a forked child and its parent apart (they
// share the generator's state); the random part keeps threads apart.
std::string temporaryNameBeside(const std::string& path)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%d-%016llx", int(getpid()), static_cast<unsigned long long>(rng()));
    return paths::join(directoryOf(path), "." + fileNameOf(path) + kTemporaryMarker + suffix);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int lockExclusively(int fd, int how)
{
    int status;
    do
        status = flock(fd, how);
    while (status != 0 && errno == EINTR);
    return status;
}

// Temporary files of this destination whose writer has gone (killed in the
// middle of a save) are removed; those whose writer still holds them are
// its own, whatever process or namespace it is in.
void removeStaleTemporaries(const std::string& path)
{
    std::string directory = directoryOf(path);
    std::string prefix = "." + fileNameOf(path) + kTemporaryMarker;
    int dirfd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return;
    if (DIR* dir = fdopendir(fcntl(dirfd, F_DUPFD_CLOEXEC, 0))) {
        while (dirent* entry = readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix)
                files::removeUnclaimedTemporary(dirfd, std::string(name));
        }
        closedir(dir);
    }
    close(dirfd);
}

} // namespace

foundation::Expected<void> replace(const std::string& path, const void* data, std::size_t size)
{
    auto fail = [&](std::string reason) -> foundation::Expected<void> {
        return foundation::Error{kErrorDomain, 0, failure(path, reason), reason};
    };
    auto target = finalTarget(path);
    if (!target)
        return fail(std::strerror(ELOOP));
    removeStaleTemporaries(*target);

    // A new file gets the usual mode for documents; a replaced one keeps its own.
    mode_t mode = 0644;
    struct stat existing;
    if (stat(target->c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            return fail(describeKind(existing.st_mode) + ", not a regular file");
        mode = existing.st_mode & 07777;
    }

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = temporaryNameBeside(*target);
        fd = createClaimedTemporary(AT_FDCWD, temporary, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail(std::strerror(errno));
    }
    if (fd < 0)
        return fail(std::strerror(EEXIST));
    // The claim outlives the close below (which reports deferred write
    // errors) until the rename.
    int claim = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // fchmod, not the open mode: the umask would narrow what the file had.
    int error = fchmod(fd, mode) == 0 ? 0 : errno;
    if (!error)
        error = writeAll(fd, static_cast<const std::uint8_t*>(data), size);
    if (!error && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temporary.c_str(), target->c_str()) != 0)
        error = errno;
    if (error)
        unlink(temporary.c_str());
    if (claim >= 0)
        close(claim);
    if (error)
        return fail(std::strerror(error));
    // Make the rename itself durable.
    if (int dfd = open(directoryOf(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

bool writeAtomically(const std::string& path, const void* data, std::size_t size)
{
    return bool(replace(path, data, size));
}

int createClaimedTemporary(int dirfd, const std::string& name, mode_t mode)
{
    int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // Between the creation and the lock a sweep may have taken the file
    // for abandoned and removed it; once the lock is ours, the name must
    // still be this file.
    struct stat mine, named;
    if (lockExclusively(fd, LOCK_EX) != 0 || fstat(fd, &mine) != 0
        || fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, named)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

bool removeUnclaimedTemporary(int dirfd, const std::string& name)
{
    int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held, named;
    bool removed = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && lockExclusively(fd, LOCK_EX | LOCK_NB) == 0
        && fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)
        && unlinkat(dirfd, name.c_str(), 0) == 0;
    // The lock goes with the descriptor, after the name.
    close(fd);
    return removed;
}

bool createDirectories(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = path.rfind('/');
    // Stops at the root and at a relative path's first component. For "/a/b/c" with only "/a"
    // present, "/a/b" is made first. The result is not needed: without a parent the mkdir below
    // fails.
    if (slash != std::string::npos && slash > 0)
        createDirectories(path.substr(0, slash));
    // EEXIST can mean that another process made the entry in between, so stat decides whether it
    // is a directory.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

} // namespace files
