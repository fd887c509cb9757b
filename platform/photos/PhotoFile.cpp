#include "platform/photos/PhotoFile.h"

#include "platform/foundation/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace photos {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kPhotoExtension = ".jpg";
constexpr int kMaxCollisions = 9999;
constexpr mode_t kPhotoMode = 0644;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Closes and reports the result: a deferred write error can show here.
    int close()
    {
        int status = ::close(m_fd);
        m_fd = -1;
        return status;
    }

private:
    int m_fd;
};

bool folderIsGone(int dirfd)
{
    struct stat info {};
    return dirfd >= 0 && fstat(dirfd, &info) == 0 && info.st_nlink == 0;
}

// Words for the user first (the message on the live screen), then the
// system's reason with the file concerned.
foundation::Error failure(int code, int dirfd, const std::string& path)
{
    std::string description;
    if (folderIsGone(dirfd))
        description = "the folder was deleted";
    else
        switch (code) {
        case ENOSPC:
        case EDQUOT:
            description = "the disk is full";
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            description = "the folder is not writable";
            break;
        case ENOENT:
            description = "the folder was deleted";
            break;
        case ENOTDIR:
            description = "the album is not a folder";
            break;
        case EFBIG:
            description = "the photo is larger than the disk allows";
            break;
        case EIO:
            description = "the disk reported an error";
            break;
        default:
            description = "the photo could not be written";
            break;
        }
    return {kErrorDomain, code, description, std::string(std::strerror(code)) + ": " + path};
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes = bytes.subspan(std::size_t(n));
    }
    return true;
}

// Temporaries whose writer no longer holds them (it died mid-write) go;
// a writer at work holds its claim, in whatever process or namespace.
void removeStaleTemporaries(int dirfd)
{
    int copy = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(copy), closedir);
    if (!dir) {
        ::close(copy);
        return;
    }
    while (dirent* entry = readdir(dir.get()))
        if (isTemporaryName(entry->d_name))
            files::removeUnclaimedTemporary(dirfd, entry->d_name);
}

// Creates the temporary file exclusively; its name is returned in `name`.
FileDescriptor createTemporary(int dirfd, const std::string& base, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "." + base + std::string(kTemporaryMark) + std::to_string(getpid()) + "-"
            + std::to_string(counter.fetch_add(1));
        int fd = files::createClaimedTemporary(dirfd, name, kPhotoMode);
        if (fd >= 0 || errno != EEXIST)
            return FileDescriptor(fd);
    }
    errno = EEXIST;
    return FileDescriptor();
}

// Renames the temporary file to the first free photo name; never replaces.
// 0 and the chosen name, or the errno of the failure.
int commit(int dirfd, const std::string& temporary, const std::string& base, std::string& name)
{
    for (int n = 1; n <= kMaxCollisions; ++n) {
        name = base + (n == 1 ? "" : "_" + std::to_string(n)) + std::string(kPhotoExtension);
        if (renameat2(dirfd, temporary.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without an exclusive rename: a hard link cannot
        // replace either.
        if (linkat(dirfd, temporary.c_str(), dirfd, name.c_str(), 0) == 0) {
            unlinkat(dirfd, temporary.c_str(), 0);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

} // namespace

std::string photoBaseName(std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "IMG_%Y%m%d_%H%M%S", &local);
    return buffer;
}

bool isTemporaryName(std::string_view name)
{
    return name.size() > 5 && name.substr(0, 5) == ".IMG_" && name.find(kTemporaryMark) != std::string_view::npos;
}

StoredPhoto storePhoto(const std::string& album, std::time_t moment, std::span<const std::uint8_t> jpeg,
                       const PhotoFileOptions& options)
{
    std::error_code ec;
    std::filesystem::create_directories(album, ec);
    FileDescriptor dir(open(album.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        int code = errno;
        // Missing because it could not be made: the making says why.
        return failure(code == ENOENT && ec ? ec.value() : code, -1, album);
    }
    removeStaleTemporaries(dir.get());

    std::string base = photoBaseName(moment);
    std::string temporary;
    FileDescriptor file = createTemporary(dir.get(), base, temporary);
    std::string temporaryPath = album + "/" + temporary;
    if (!file)
        return failure(errno, dir.get(), temporaryPath);
    auto fail = [&](int code) -> StoredPhoto {
        file.reset();
        foundation::Error error = failure(code, dir.get(), temporaryPath);
        unlinkat(dir.get(), temporary.c_str(), 0);
        return error;
    };
    // The claim outlives the close (which reports deferred write errors)
    // until the photo has its name.
    FileDescriptor claim(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!writeAll(file.get(), jpeg) || fsync(file.get()) != 0)
        return fail(errno);
    if (file.close() != 0)
        return fail(errno);
    if (options.beforeCommit)
        options.beforeCommit(temporaryPath);

    std::string name;
    if (int code = commit(dir.get(), temporary, base, name); code != 0)
        return fail(code);
    // The rename is durable only once the folder is on the disk too; the
    // photo is whole either way, so a failure here is not a lost photo.
    fsync(dir.get());
    return album + "/" + name;
}

} // namespace photos
