#include "platform/foundation/Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace paths {

std::string join(std::string_view directory, std::string_view name)
{
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    std::string out(directory);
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

std::string executableDirectory()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, std::size_t(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace paths

namespace files {

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::optional<Bytes> readAll(const std::string& path, std::size_t maxBytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > maxBytes) {
        close(fd);
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(std::size_t(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (bytes.size() + std::size_t(n) > maxBytes) {
            close(fd);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(fd);
    return bytes;
}

std::optional<std::string> readText(const std::string& path, std::size_t maxBytes)
{
    auto bytes = readAll(path, maxBytes);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

namespace {

bool writeAll(int fd, const std::uint8_t* p, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// The process id keeps names of a forked child and its parent apart (they
// share the generator's state); the random part keeps threads apart.
std::string temporaryNameBeside(const std::string& path)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%d-%016llx", int(getpid()), static_cast<unsigned long long>(rng()));
    return dir + "/." + name + ".tmp-" + suffix;
}

} // namespace

bool writeAtomically(const std::string& path, const void* data, std::size_t size)
{
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = temporaryNameBeside(path);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, static_cast<const std::uint8_t*>(data), size) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool createDirectories(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        createDirectories(path.substr(0, slash));
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

} // namespace files
