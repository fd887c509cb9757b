#pragma once

// Runs the real program with a home of its own, so its settings and photo
// library land in a temporary folder, and collects what it printed.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramOutcome {
    int status = -1;  // the exit status, -1 when it did not exit
    std::string out;
    std::string err;
};

class ProgramHome {
public:
    ProgramHome()
    {
        char pattern[] = "/tmp/tonalix-cli-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~ProgramHome() { std::filesystem::remove_all(m_dir); }
    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path album() const { return m_dir / "Pictures" / "Tonalix"; }

    // `environment` holds extra VAR=value words; "-u VAR" unsets one.
    ProgramOutcome run(const std::vector<std::string>& arguments, const std::string& environment = "") const
    {
        const std::string outFile = (m_dir / "stdout.txt").string();
        const std::string errFile = (m_dir / "stderr.txt").string();
        // env's -u options come before its assignments.
        std::string unsets, sets;
        std::istringstream words(environment);
        for (std::string word; words >> word;) {
            if (word == "-u" && words >> word)
                unsets += " -u " + word;
            else
                sets += " " + quoted(word);
        }
        std::string line = "env" + unsets + " HOME=" + quoted(m_dir.string()) + " XDG_CONFIG_HOME="
            + quoted((m_dir / "config").string()) + sets + " " + quoted(TONALIX_APP_BINARY);
        for (const auto& argument : arguments)
            line += " " + quoted(argument);
        line += " >" + quoted(outFile) + " 2>" + quoted(errFile) + " </dev/null";
        int status = std::system(line.c_str());
        ProgramOutcome outcome;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = slurp(outFile);
        outcome.err = slurp(errFile);
        return outcome;
    }

private:
    static std::string quoted(const std::string& text)
    {
        std::string q = "'";
        for (char c : text)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    static std::string slurp(const std::string& path)
    {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char chunk[4096];
            while (std::size_t n = std::fread(chunk, 1, sizeof chunk, f))
                text.append(chunk, n);
            std::fclose(f);
        }
        return text;
    }

    std::filesystem::path m_dir;
};

} // namespace testsupport
