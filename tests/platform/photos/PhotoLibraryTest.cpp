#include "platform/photos/PhotoLibrary.h"

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/photos/Album.h"
#include "platform/graphics/MetadataKeys.h"
#include "tests/platform/photos/PhotoTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

namespace photos {
namespace {

namespace keys = graphics::metadata::keys;

using Bytes = files::Bytes;
using photostest::entries;
using photostest::picture;
using photostest::ScratchFolder;
using photostest::writeAndWait;

plist::Dictionary sydneyStill()
{
    plist::Dictionary d;
    auto gps = plist::Dictionary::make();
    gps->set(keys::gps::kLatitude, 33.87);
    gps->set(keys::gps::kLatitudeRef, keys::gps::kSouth);
    gps->set(keys::gps::kLongitude, 151.21);
    gps->set(keys::gps::kLongitudeRef, keys::gps::kEast);
    d.set(keys::kGPSDictionary, gps);
    auto exif = plist::Dictionary::make();
    exif->set(keys::exif::kExposureTime, 0.02);
    exif->set(keys::exif::kFNumber, 2.8);
    auto iso = plist::Array::make();
    iso->append(100);
    exif->set(keys::exif::kISOSpeedRatings, iso);
    exif->set(keys::exif::kDateTimeOriginal, "2024:05:06 07:08:09");
    exif->set(keys::exif::kDateTimeDigitized, "2024:05:06 07:08:09");
    exif->set(keys::exif::kPixelXDimension, 640);
    exif->set(keys::exif::kPixelYDimension, 480);
    exif->set(keys::exif::kFlash, 0);
    d.set(keys::kExifDictionary, exif);
    auto tiff = plist::Dictionary::make();
    tiff->set(keys::tiff::kModel, "Tonalix!");
    d.set(keys::kTIFFDictionary, tiff);
    d.set(keys::kOrientation, 6);
    return d;
}

std::string run(const std::string& command)
{
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// A photo written through the library: in a folder made on first use, under
// an IMG_ name, reported once on the library's thread, decoding to the
// pixels given, carrying its metadata, and valid to a strict reader.
TEST(PhotoLibrary, WritesAWholePhotoWithItsMetadata)
{
    ScratchFolder scratch;
    std::string album = scratch.path + "/Pictures/Tonalix";
    PhotoLibrary library(album, PhotoWriteQueue::create());
    auto pixels = picture(640, 480);
    auto original = picture(640, 480);
    auto outcome = writeAndWait(library, pixels, sydneyStill());
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_FALSE(outcome.error) << outcome.error->description << ": " << outcome.error->failureReason;
    ASSERT_TRUE(outcome.path);
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    EXPECT_EQ(std::filesystem::path(*outcome.path).parent_path(), album);
    EXPECT_TRUE(std::regex_match(std::filesystem::path(*outcome.path).filename().string(),
                                 std::regex(R"(IMG_\d{8}_\d{6}\.jpg)")));
    EXPECT_EQ(entries(album), std::vector<std::string>{std::filesystem::path(*outcome.path).filename().string()});

    auto file = files::readAll(*outcome.path);
    ASSERT_TRUE(file);
    // The JPEG decoder is strict about truncation: a whole file decodes
    // without complaint to the same size and close to the same colours.
    graphics::codec::Info info = graphics::codec::readInfo(*file);
    ASSERT_TRUE(info) << info.error;
    auto decoded = media::PixelBuffer::create(info.width, info.height);
    ASSERT_EQ(info.width, 640);
    ASSERT_EQ(info.height, 480);
    EXPECT_TRUE(graphics::codec::decodeInto(*file, {decoded->baseAddress(), 640, 480, decoded->bytesPerRow(),
                                                    graphics::codec::ChannelOrder::BGRA}));
    double error = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640 * 4; ++x)
            error += std::abs(decoded->row(y)[x] - original->row(y)[x]);
    EXPECT_LT(error / (640 * 480 * 4), 2.0);

    auto image = Exiv2::ImageFactory::open(*outcome.path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    EXPECT_EQ(exif["Exif.Image.Model"].toString(), "Tonalix!");
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 6);
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitudeRef"].toString(), "S");
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLongitudeRef"].toString(), "E");
    EXPECT_NEAR(exif["Exif.GPSInfo.GPSLatitude"].toFloat(0), 33, 0);
    EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), 640);
    EXPECT_EQ(exif["Exif.Photo.ExposureTime"].toString(), "1/50");

    // A library picture: an empty EXIF dictionary and no GPS.
    plist::Dictionary picked = sydneyStill();
    picked.remove(keys::kGPSDictionary);
    picked.set(keys::kExifDictionary, plist::Dictionary::make());
    auto pickedOutcome = writeAndWait(library, picture(64, 48), picked);
    ASSERT_TRUE(pickedOutcome.path);

    for (const std::string& path : {*outcome.path, *pickedOutcome.path}) {
        std::string report = run("exiftool -validate -warning -a -s -G1 '" + path + "' 2>&1");
        EXPECT_NE(report.find("Validate"), std::string::npos) << report;
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
        EXPECT_NE(report.find("OK"), std::string::npos) << report;
    }
}

// The moment names the file; a name that is taken gets the next free
// suffix, and the file that had it is left as it was.
TEST(PhotoLibrary, NamesByTheMomentAndNeverOverwrites)
{
    ScratchFolder scratch;
    std::tm when{};
    when.tm_year = 2024 - 1900, when.tm_mon = 2, when.tm_mday = 9, when.tm_hour = 14, when.tm_min = 5;
    when.tm_sec = 7, when.tm_isdst = -1;
    std::time_t moment = std::mktime(&when);
    EXPECT_EQ(photoBaseName(moment), "IMG_20240309_140507");

    std::string taken = scratch.path + "/IMG_20240309_140507.jpg";
    ASSERT_TRUE(files::writeAtomically(taken, std::string_view("someone else's")));
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    auto second = storePhoto(scratch.path, moment, jpeg);
    auto third = storePhoto(scratch.path, moment, jpeg);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(*second, scratch.path + "/IMG_20240309_140507_2.jpg");
    EXPECT_EQ(*third, scratch.path + "/IMG_20240309_140507_3.jpg");
    EXPECT_EQ(files::readText(taken), "someone else's");
    EXPECT_EQ(files::readAll(*third), jpeg);
    EXPECT_EQ(entries(scratch.path),
              (std::vector<std::string>{"IMG_20240309_140507.jpg", "IMG_20240309_140507_2.jpg",
                                        "IMG_20240309_140507_3.jpg"}));
}

// The temporary file of a process that has died is removed by the next
// write; a live process's is left to it.
// A temporary file is its writer's while the writer holds its lock, and
// the process id in its name counts for nothing: ids may be another pid
// namespace's, or taken again.
TEST(PhotoLibrary, RemovesOnlyTheTemporaryFilesNoWriterHolds)
{
    ScratchFolder scratch;
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    // Abandoned under a live process's id; held under a dead one's.
    std::string abandoned = ".IMG_20240101_000000.tmp-" + std::to_string(getppid()) + "-0";
    std::string held = ".IMG_20240101_000000.tmp-" + std::to_string(child) + "-0";
    ASSERT_TRUE(files::writeAtomically(scratch.path + "/" + abandoned, std::string_view("half a photo")));
    int holder[2];
    ASSERT_EQ(pipe(holder), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int dir = open(scratch.path.c_str(), O_RDONLY | O_DIRECTORY);
        int fd = files::createClaimedTemporary(dir, held, 0644);
        char ready = fd >= 0 ? 'y' : 'n';
        (void)!write(holder[1], &ready, 1);
        pause();
        _exit(0);
    }
    char ready = 0;
    ASSERT_EQ(read(holder[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');
    EXPECT_TRUE(isTemporaryName(abandoned));
    EXPECT_FALSE(isTemporaryName("IMG_20240101_000000.jpg"));

    auto stored = storePhoto(scratch.path, std::time(nullptr), Bytes{0xFF, 0xD8, 0xFF, 0xD9});
    ASSERT_TRUE(stored);
    auto names = entries(scratch.path);
    EXPECT_EQ(std::count(names.begin(), names.end(), abandoned), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), held), 1);
    EXPECT_EQ(names.size(), 2u);

    // Once its writer is gone, the next write removes it.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    close(holder[0]);
    close(holder[1]);
    ASSERT_TRUE(storePhoto(scratch.path, std::time(nullptr), Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
    names = entries(scratch.path);
    EXPECT_EQ(std::count(names.begin(), names.end(), held), 0);
    EXPECT_EQ(names.size(), 2u);
}

// Two instances on one album, one in a pid namespace of its own (a
// sandboxed copy beside the desktop's): the one inside writes under an id
// that, seen from outside, is a process that has ended. The outside one's
// saves leave that temporary alone, and both photos are kept.
TEST(PhotoLibrary, AWriterInAnotherPidNamespaceLosesNothing)
{
    ScratchFolder scratch;
    std::string album = scratch.path + "/Tonalix";
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    bool namespaces = run("unshare --pid --fork true 2>&1; echo $?") == "0\n";
    // Without namespaces the writer is a plain child: nothing may be lost
    // there either.
    std::string probe = PHOTO_WRITE_PROBE, folder = scratch.path, id = std::to_string(dead);
    std::vector<const char*> argv;
    if (namespaces)
        argv = {"unshare", "--pid", "--fork", probe.c_str(), "hold", folder.c_str(), id.c_str(), nullptr};
    else
        argv = {probe.c_str(), "hold", folder.c_str(), "0", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!files::exists(scratch.path + "/holding") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto temporary = files::readText(scratch.path + "/holding");
    ASSERT_TRUE(temporary) << "the writer did not get to its rename";
    if (namespaces) {
        EXPECT_NE(temporary->find(".tmp-" + id + "-"), std::string::npos) << *temporary << ": an id dead outside";
    }

    auto outside = storePhoto(album, std::time(nullptr), Bytes{0xFF, 0xD8, 0xFF, 0xD9});
    ASSERT_TRUE(outside);
    EXPECT_TRUE(files::exists(*temporary)) << "the other writer's temporary was swept";
    ASSERT_TRUE(files::writeAtomically(scratch.path + "/go", std::string_view("go")));
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other writer's photo was lost";
    auto names = entries(album);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return !isTemporaryName(n); }), 2);
}

// The album folder removed while a photo is being written: the write fails
// with a reason, leaves nothing behind, and the next one makes the folder
// again.
TEST(PhotoLibrary, AFolderDeletedDuringAWriteFailsCleanlyAndTheNextWriteRecovers)
{
    ScratchFolder scratch;
    std::string album = scratch.path + "/Tonalix";
    auto queue = PhotoWriteQueue::create();
    std::string seenTemporary;
    queue->setBeforeCommitForTesting([&](const std::string& temporary) {
        seenTemporary = temporary;
        std::filesystem::remove_all(album);
    });
    PhotoLibrary library(album, queue);
    auto outcome = writeAndWait(library, picture(64, 48));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.path);
    EXPECT_EQ(outcome.error->description, "the folder was deleted");
    EXPECT_NE(outcome.error->failureReason.find("No such file"), std::string::npos) << outcome.error->failureReason;
    // The temporary name was hidden and not a photo's.
    std::string name = std::filesystem::path(seenTemporary).filename().string();
    EXPECT_TRUE(isTemporaryName(name)) << name;
    EXPECT_FALSE(files::exists(album));

    queue->setBeforeCommitForTesting(nullptr);
    auto again = writeAndWait(library, picture(64, 48));
    ASSERT_TRUE(again.path) << again.error->description;
    EXPECT_EQ(entries(album).size(), 1u);
}

// An album path that is not a folder is refused with a reason, and the file
// in its way is left alone.
TEST(PhotoLibrary, AnAlbumThatIsNotAFolderIsRefused)
{
    ScratchFolder scratch;
    std::string file = scratch.path + "/Pictures";
    ASSERT_TRUE(files::writeAtomically(file, std::string_view("not a folder")));
    for (const std::string& album : {file, file + "/Tonalix"}) {
        auto stored = storePhoto(album, std::time(nullptr), Bytes{0xFF, 0xD8, 0xFF, 0xD9});
        ASSERT_FALSE(stored) << album;
        EXPECT_EQ(stored.error().description, "the album is not a folder") << album;
        EXPECT_NE(stored.error().failureReason.find(album), std::string::npos) << stored.error().failureReason;
    }
    EXPECT_EQ(files::readText(file), "not a folder");
}

// A picture that cannot be encoded is reported as a failure, once.
TEST(PhotoLibrary, ReportsAPictureThatCannotBeEncoded)
{
    ScratchFolder scratch;
    PhotoLibrary library(scratch.path + "/Tonalix", PhotoWriteQueue::create());
    auto outcome = writeAndWait(library, nullptr);
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description, "the picture could not be encoded");
    EXPECT_TRUE(entries(scratch.path + "/Tonalix").empty());
}

// Waiting for the writes in flight gives up after its time and names what
// was not written; the writes go on and finish.
TEST(PhotoLibrary, WaitingForWritesReportsWhatIsNotWrittenYet)
{
    ScratchFolder scratch;
    auto queue = PhotoWriteQueue::create();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue->setBeforeCommitForTesting([released](const std::string&) { released.wait(); });
    PhotoLibrary library(scratch.path, queue);
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i)
        library.writeImageToSavedPhotosAlbum(picture(32, 32), {}, [&](auto path, auto) { done += path ? 1 : 0; });

    auto pending = queue->waitUntilIdle(std::chrono::milliseconds(100));
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_TRUE(pending[0].started);
    EXPECT_FALSE(pending[1].started);
    EXPECT_TRUE(std::regex_match(pending[1].name, std::regex(R"(IMG_\d{8}_\d{6})")));

    release.set_value();
    EXPECT_TRUE(queue->waitUntilIdle(std::chrono::seconds(20)).empty());
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(entries(scratch.path).size(), 2u);
}

TEST(Album, FollowsTheUserDirsFile)
{
    std::string home = "/home/ada";
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/ada/Bilder"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR = \"/data/photos/\"\n", "/data/photos"},
        {"XDG_PICTURES_DIR=\"${HOME}/My\\\"Pics\"", "/home/ada/My\"Pics"},
        {"XDG_PICTURES_DIR=\"$HOME/\"", "/home/ada"},
        {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"", "/home/ada/B"},
        {"XDG_PICTURES_DIR=\"relative/path\"", std::nullopt},
        {"XDG_PICTURES_DIR=\"$(rm -rf ~)\"", std::nullopt},
        {"XDG_PICTURES_DIR=$HOME/unquoted", std::nullopt},
        {"XDG_PICTURES_DIRX=\"/elsewhere\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(album::picturesEntry(c.text, home), c.expected) << c.text;
}

// The album from the environment: the user-dirs file under XDG_CONFIG_HOME,
// else ~/Pictures.
TEST(Album, FindsTheUserDirsFileThroughTheEnvironment)
{
    ScratchFolder scratch;
    struct SavedVariable {
        const char* name;
        std::optional<std::string> value;
        explicit SavedVariable(const char* n) : name(n)
        {
            if (const char* v = std::getenv(n))
                value = v;
        }
        ~SavedVariable() { value ? setenv(name, value->c_str(), 1) : unsetenv(name); }
    } home("HOME"), config("XDG_CONFIG_HOME");
    setenv("HOME", scratch.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch.path + "/config").c_str(), 1);
    EXPECT_EQ(album::directory(), scratch.path + "/Pictures/Tonalix");
    ASSERT_TRUE(files::createDirectories(scratch.path + "/config"));
    ASSERT_TRUE(files::writeAtomically(scratch.path + "/config/user-dirs.dirs",
                                       std::string_view("XDG_PICTURES_DIR=\"$HOME/Fotos\"\n")));
    EXPECT_EQ(album::directory(), scratch.path + "/Fotos/Tonalix");
}

// A writer killed at any moment leaves whole photos only: every file under
// a photo's name decodes fully, and what it was writing when it died is a
// temporary file that the next write removes.
TEST(PhotoLibrary, AWriterKilledAtAnyMomentLeavesOnlyWholePhotos)
{
    ScratchFolder scratch;
    std::string album = scratch.path + "/Tonalix";
    std::mt19937 random(11);
    std::string probe = PHOTO_WRITE_PROBE;
    auto photoCount = [&] {
        auto names = entries(album);
        return std::count_if(names.begin(), names.end(), [](const std::string& n) { return !isTemporaryName(n); });
    };
    for (int round = 0; round < 12; ++round) {
        const char* argv[] = {probe.c_str(), "loop", scratch.path.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // Once the writer is saving (slowly in sanitizer builds), kill it
        // at some moment of a later write.
        auto before = photoCount();
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (photoCount() == before && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    int photos = 0;
    for (const auto& name : entries(album)) {
        if (isTemporaryName(name))
            continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::regex_match(name, std::regex(R"(IMG_\d{8}_\d{6}(_\d+)?\.jpg)")));
        auto file = files::readAll(album + "/" + name);
        ASSERT_TRUE(file);
        auto decoded = graphics::codec::decode(*file);
        ASSERT_TRUE(decoded) << decoded.error().description;
        EXPECT_EQ((*decoded)->width(), 1600);
        // A cut file decodes with a warning, not an error: its end must be there.
        EXPECT_EQ((*file)[file->size() - 2], 0xFF);
        EXPECT_EQ((*file)[file->size() - 1], 0xD9);
        ++photos;
    }
    EXPECT_GT(photos, 0);

    ASSERT_TRUE(storePhoto(album, std::time(nullptr), Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
    for (const auto& name : entries(album))
        EXPECT_FALSE(isTemporaryName(name)) << name;
}

// On a small disk (a 200 KiB tmpfs) and a read-only one, each mounted in a
// user and mount namespace of the probe's own: the failure names the
// reason, nothing is left behind, and once space is freed the next photo is
// saved.
TEST(PhotoLibrary, AFullOrReadOnlyDiskFailsCleanly)
{
    if (run("unshare --user --map-root-user --mount true 2>&1; echo $?") != "0\n")
        GTEST_SKIP() << "no user namespaces here to mount a small file system in";
    ScratchFolder scratch;
    auto probe = [&](const std::string& mount, const std::string& mode) {
        return run("unshare --user --map-root-user --mount sh -c '" + mount + " && exec \"$0\" " + mode
                   + " \"$1\"' " PHOTO_WRITE_PROBE " '" + scratch.path + "' 2>&1");
    };
    std::string full = probe("mount -t tmpfs -o size=200k tmpfs \"$1\"", "full");
    EXPECT_NE(full.find("filled: yes"), std::string::npos) << full;
    EXPECT_NE(full.find("full: error the disk is full | No space left on device"), std::string::npos) << full;
    EXPECT_NE(full.find("full: album\n"), std::string::npos) << full;  // nothing in it
    EXPECT_TRUE(std::regex_search(full, std::regex(R"(freed: saved \S+/IMG_\d{8}_\d{6}(_2)?\.jpg decoded 160 x 120)")))
        << full;
    EXPECT_TRUE(std::regex_search(full, std::regex(R"(freed: album IMG_\d{8}_\d{6}(_2)?\.jpg\n)"))) << full;

    std::string readOnly = probe("mount -t tmpfs -o size=200k tmpfs \"$1\" && mkdir \"$1/Tonalix\" && "
                                 "mount -o remount,ro \"$1\"",
                                 "readonly");
    EXPECT_NE(readOnly.find("readonly: error the folder is not writable | Read-only file system"), std::string::npos)
        << readOnly;
    EXPECT_NE(readOnly.find("readonly: album\n"), std::string::npos) << readOnly;
}

} // namespace
} // namespace photos
