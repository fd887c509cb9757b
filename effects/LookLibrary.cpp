/*
 * Finds, reads and caches colour tables from the looks folder. Requests for a table meet in
 * lookup, which compares the file's size and time with the cached entry and parses the file when
 * they differ. The mutex covers the cache, the set of running reads and the handler, but is let go
 * while a file is read or a problem is reported. A caller that will not wait gets what the cache
 * holds while a detached thread runs the same lookup. Adding a look copies the file without
 * touching the cache, so its table is cached when it is first asked for or listed.
 */
#include "effects/LookLibrary.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/imaging/LutFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace effects {

namespace {

namespace fs = std::filesystem;

// The name must be longer than the suffix, so "a.CUBE" passes and a bare ".cube" does not. Just
// the name's letters are lowered, so the suffixes passed in must be lower case.
bool hasLookExtension(std::string_view name)
{
    auto endsWith = [&](std::string_view suffix) {
        if (name.size() <= suffix.size())
            return false;
        std::string_view tail = name.substr(name.size() - suffix.size());
        return std::equal(tail.begin(), tail.end(), suffix.begin(),
                          [](char a, char b) { return std::tolower((unsigned char)a) == b; });
    };
    return endsWith(".cube") || endsWith(".png");
}

} // namespace

LookLibrary& LookLibrary::shared()
{
    static LookLibrary* library = new LookLibrary();  // outlives every thread that may ask
    return *library;
}

std::string LookLibrary::directory()
{
    return paths::join(paths::dataDirectory(), "looks");
}

bool LookLibrary::isLookFileName(std::string_view name)
{
    // A slash could lead the joined path out of the folder, and a NUL would end it early in calls
    // that take a C string, such as stat.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos && hasLookExtension(name);
}

imaging::ColorLutRef LookLibrary::table(const std::string& fileName)
{
    return lookup(fileName, Report::Problems);
}

imaging::ColorLutRef LookLibrary::tableWithoutWaiting(const std::string& fileName)
{
    return lookup(fileName, Report::Problems, Wait::No);
}

void LookLibrary::waitForReads()
{
    std::unique_lock lock(m_mutex);
    // Reads that start during the wait count too: it ends when the set is found empty.
    m_readDone.wait(lock, [this] { return m_reading.empty(); });
}

imaging::ColorLutRef LookLibrary::lookup(const std::string& fileName, Report report, Wait wait)
{
    if (!isLookFileName(fileName))
        return nullptr;
    const std::string path = paths::join(directory(), fileName);
    struct stat st {};
    // Taken before the read on purpose. If the file's size or time changes in between, the entry
    // carries the older state, and the next lookup sees a difference and reads again.
    const bool present = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    FileState state;
    if (present)
        state = {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    std::string problem;
    imaging::ColorLutRef lut;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_cache.find(path);
        // Failures are cached as well: a missing or damaged file has an entry with a null table,
        // so it is neither parsed nor reported again until its state changes.
        if (it != m_cache.end() && it->second.missing == !present && it->second.state == state)
            return it->second.lut;
        // A missing file is known from the stat alone; reading one is left
        // to a worker (one at a time per file), which reports as a still
        // would.
        if (present && wait == Wait::No) {
            // The insertion fails when a worker already has this path, so frames that keep asking
            // do not start more threads.
            if (m_reading.insert(path).second) {
                std::thread([this, fileName, path] {
                    // The default Wait makes this call read the file itself instead of starting
                    // another worker. It must run without the lock, which lookup takes itself.
                    lookup(fileName, Report::Problems);
                    std::lock_guard lock(m_mutex);
                    // Comes after lookup has stored its result and called the handler, so
                    // waitForReads cannot return while this worker is still reporting.
                    m_reading.erase(path);
                    m_readDone.notify_all();
                }).detach();
            }
            return it != m_cache.end() ? it->second.lut : nullptr;
        }
    }
    if (!present) {
        problem = "The look " + fileName + " is not in the looks folder; it is left off.";
    } else if (auto contents = files::read(path, imaging::lutfile::kMaxFileBytes); !contents) {
        problem = "The look " + fileName + " cannot be read and is left off: " + contents.error().failureReason + ".";
    } else {
        auto read = imaging::lutfile::parse(*contents, fs::path(fileName).stem().string());
        lut = read.lut;
        if (!read)
            problem = "The look " + fileName + " cannot be used and is left off: " + read.error + ".";
    }
    ProblemHandler handler;
    {
        std::lock_guard lock(m_mutex);
        auto [it, added] = m_cache.try_emplace(path);
        // Another thread may have met the same problem meanwhile.
        const bool reported = !added && it->second.missing == !present && it->second.state == state;
        // Overwritten after `reported` has looked at the old entry; the other way round, a new
        // problem would pass for one already reported.
        it->second = {state, !present, lut};
        if (problem.empty() || reported || report == Report::Nothing) {
            // A problem met while listing is still said when the chain
            // asks: the entry is kept as not yet seen.
            if (!problem.empty() && report == Report::Nothing)
                m_cache.erase(it);
            return lut;
        }
        // Copied under the lock and called outside it, so that a handler may call back into the
        // library without blocking on the mutex.
        handler = m_problemHandler;
    }
    foundation::log("%s", problem.c_str());
    if (handler)
        handler(problem);
    return lut;
}

std::vector<LookFileEntry> LookLibrary::entries()
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened, such as one not yet created, gives an
    // empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(directory(), ec)) {
        std::string name = entry.path().filename().string();
        if (isLookFileName(name) && entry.is_regular_file(ec))
            names.push_back(std::move(name));
    }
    // The directory gives its files in no fixed order. The comparison is by character code, so
    // "Z.cube" comes before "a.cube".
    std::sort(names.begin(), names.end());
    std::vector<LookFileEntry> out;
    // Braced initialisers are evaluated left to right, so the title is read before the table is
    // moved away.
    for (auto& name : names)
        if (auto lut = lookup(name, Report::Nothing))
            out.push_back({name, lut->title(), std::move(lut)});
    return out;
}

bool LookLibrary::isLookFile(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension)
        c = char(std::tolower((unsigned char)c));
    if (extension == ".cube")
        return true;
    if (extension != ".png")
        return false;
    // A PNG's header: the signature, then IHDR with the width and height.
    std::uint8_t header[24] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool whole = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    if (!whole)
        return false;
    // PNG numbers are big-endian: the bytes 00 00 02 00 give 512. The width starts at 16, after 8
    // bytes of signature, 4 of chunk length and 4 of chunk type.
    auto word = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 | std::uint32_t(header[at + 2]) << 8
            | header[at + 3];
    };
    const std::uint32_t width = word(16), height = word(20);
    // A Hald picture of level n is a square of n * n * n pixels a side: level 8 gives 512 by 512,
    // which is one pixel for each of the 64 * 64 * 64 table points.
    for (int level = imaging::lutfile::kMinHaldLevel; level <= imaging::lutfile::kMaxHaldLevel; ++level)
        if (width == std::uint32_t(level * level * level) && height == width)
            return true;
    return false;
}

LookLibrary::Added LookLibrary::add(const std::string& path)
{
    std::string name = fs::path(path).filename().string();
    if (!isLookFileName(name))
        return {{}, {}, name + " is not a look: a look is a .cube file or a Hald picture (.png)."};
    auto contents = files::read(path, imaging::lutfile::kMaxFileBytes);
    if (!contents)
        return {{}, {}, "Cannot read " + name + ": " + contents.error().failureReason};
    // Parsed before the folder is created or anything is written, so a refused file leaves no
    // trace.
    auto lut = imaging::lutfile::parse(*contents, fs::path(name).stem().string());
    if (!lut)
        return {{}, {}, name + " is not a usable look: " + lut.error};
    const std::string folder = directory();
    if (!files::createDirectories(folder))
        return {{}, {}, "Cannot create the looks folder " + folder + "."};
    const std::string stem = fs::path(name).stem().string(), extension = fs::path(name).extension().string();
    for (int n = 1;; ++n) {
        std::string candidate = n == 1 ? name : stem + " " + std::to_string(n) + extension;
        std::string target = paths::join(folder, candidate);
        if (files::exists(target)) {
            // The same file again is the same look.
            auto existing = files::readAll(target, imaging::lutfile::kMaxFileBytes);
            // An existing file that cannot be read counts as a different one, and the next number
            // is tried.
            if (!existing || *existing != *contents)
                continue;
        } else if (auto status = files::replace(target, contents->data(), contents->size()); !status) {
            return {{}, {}, "Cannot copy " + name + " into the looks folder: " + status.error().failureReason};
        }
        return {candidate, lut.lut->title(), {}};
    }
}

void LookLibrary::setProblemHandler(ProblemHandler handler)
{
    // A lookup that has already copied the former handler may still call it after this returns.
    std::lock_guard lock(m_mutex);
    m_problemHandler = std::move(handler);
}

} // namespace effects
