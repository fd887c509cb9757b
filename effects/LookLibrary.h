#pragma once

// The user's looks: colour tables (.cube text or Hald PNG pictures) in the
// looks folder, $XDG_DATA_HOME/tonalix/looks (~/.local/share/tonalix/looks).
// A table is read once and again only when its file changes (size or time),
// so the live chain can ask for it on every frame. A file that goes missing
// or cannot be read gives no table, and is reported once until it changes
// again: in the log and to the problem handler.
//
// One process-wide library (shared()); every method may be called from any
// thread. The problem handler runs on the thread that met the problem.
//
// The live picture asks without waiting (tableWithoutWaiting): a table not
// yet read is read on a worker thread of its own while the frames go on
// without it (a 65-point .cube takes a tenth of a second to read, which the
// viewfinder must not wait for); stills and renders wait, since the photo
// must carry the look.

#include "platform/imaging/ColorLut.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace effects {

struct LookFileEntry {
    std::string fileName;  // inside the looks folder
    std::string title;     // the table's TITLE, else the file's name without its extension
    imaging::ColorLutRef lut;
};

class LookLibrary {
public:
    static LookLibrary& shared();

    // The looks folder (created only when a look is added).
    static std::string directory();
    // A plain file name that ends in .cube or .png: no folder, not hidden.
    static bool isLookFileName(std::string_view name);

    // The table in the looks folder's file `fileName`; nullptr when the
    // name is not a look file's, or the file is missing or damaged.
    imaging::ColorLutRef table(const std::string& fileName);

    // The same when the table is at hand (read, and its file unchanged);
    // otherwise the file is read on a worker thread and this gives what
    // was at hand before (the table of the file before it changed, or
    // nullptr) at once. A problem is then reported from the worker.
    imaging::ColorLutRef tableWithoutWaiting(const std::string& fileName);
    // Returns once no worker is reading a table (an orderly end for whoever
    // owns the problem handler or the folder).
    void waitForReads();

    // Every readable table of the folder, by file name (through the same
    // cache; a damaged file is left out without a report).
    std::vector<LookFileEntry> entries();

    // Whether a file outside the folder is meant as a look rather than a
    // picture: a .cube file, or a PNG whose header gives a Hald side.
    static bool isLookFile(const std::string& path);

    // Reads a table file whole and copies it into the folder under its own
    // name, or the name with " 2", " 3", ... when another file has it.
    struct Added {
        std::string fileName;  // empty on failure
        std::string title;
        std::string error;     // a sentence for the user
    };
    Added add(const std::string& path);

    using ProblemHandler = std::function<void(const std::string& message)>;
    void setProblemHandler(ProblemHandler handler);

private:
    LookLibrary() = default;
    enum class Report { Problems, Nothing };
    enum class Wait { ForTheFile, No };
    imaging::ColorLutRef lookup(const std::string& fileName, Report report, Wait wait = Wait::ForTheFile);

    struct FileState {
        std::int64_t size = -1;
        std::int64_t modified = 0;  // nanoseconds
        bool operator==(const FileState&) const = default;
    };
    struct Cached {
        FileState state;
        bool missing = false;
        imaging::ColorLutRef lut;
    };

    std::mutex m_mutex;  // guards everything below
    std::map<std::string, Cached, std::less<>> m_cache;  // by path
    std::set<std::string, std::less<>> m_reading;  // paths a worker is reading
    std::condition_variable m_readDone;
    ProblemHandler m_problemHandler;
};

} // namespace effects
