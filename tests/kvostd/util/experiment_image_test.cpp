/*
 * Checks pictures that are stored in a folder as experiment.png, with a system key and two corners
 * in experiment.xml beside it. The tests save and load through real folders, compare pixels and
 * corners, and then spoil one part at a time: the folder, the picture, the description or the
 * installed codec. A bad picture fails the load, while a bad description only costs the key and
 * the corners. The last test stops a save at several points, partly by killing a helper process,
 * and checks that picture and corners still belong together.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log_test_support.h"
#include "kvostd/util/picture_codec.h"
#include "kvostd/util/replace_file.h"
#include "support/decimal_comma_locale.h"
#include "support/interrupted_save.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::util::experiment_image;
using kelvora::kvostd::util::install_picture_codec;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::picture_codec;
using point = experiment_image::point;
using key_type = experiment_image::system_key_type;

const char* const key_text = "7ac70b04-cc95-480b-9e9a-3a83b37eb21e";

// 1000 columns, 500 rows, red-green-blue with three distinct base values and
// a gradient, so that swapped channels or shifted pixels show.
cv::Mat synthetic_frame(int columns = 1000, int rows = 500) {
    // The values stay within a byte: the remainder is at most 199, so the channels end at 209, 219
    // and 229. The pattern repeats after 200 pixels.
    cv::Mat frame(rows, columns, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            frame.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(10 + c % 200), static_cast<uchar>(20 + r % 200),
                                                  static_cast<uchar>(30 + (r + c) % 200));
    return frame;
}

// Size and type are compared first, because cv::norm raises an error on matrices that differ in
// them. A largest difference of 0 means equal pixels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The corners lie 0.001 apart over 1000 columns and 0.0005 over 500 rows, which gives 1e-6 per
// pixel both ways. The negative x checks that the scale ignores the direction.
std::shared_ptr<experiment_image> sample_image() {
    return experiment_image::create(synthetic_frame(), key_type::from_string(key_text), {0, 0}, {-0.001, 0.0005});
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Gives the message of a std::runtime_error or of a class derived from it. Other exceptions pass
// through and fail the test.
template <class Body>
std::string runtime_error_of(Body body) {
    try {
        body();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "nothing thrown";
}

// Whether an error line of the throw macro under "kvostd" holds the text
// (the line quotes the thrown expression as written).
bool throw_site_logged(const std::vector<ozu_test::log_record>& records, const std::string& text) {
    for (const auto& r : records)
        if (r.logger_name == "kvostd" && r.level == log_level::error && r.message.find(text) != std::string::npos)
            return true;
    return false;
}

// Pictures are written and read with the image codecs, as in the program.
class ExperimentImageTest : public ::testing::Test {
protected:
    // Installing returns the codec that was there before. It is kept and put back in TearDown, so
    // other tests find the state they had.
    void SetUp() override { previous_codec_ = install_picture_codec(kelvora::kvostd::util::make_image_file_codec()); }
    void TearDown() override { install_picture_codec(previous_codec_); }

private:
    std::shared_ptr<const picture_codec> previous_codec_;
};

// Runs the body with no codec installed, then puts the one back.
template <class Body>
void without_codec(Body body) {
    // The codec is put back after the body returns, so the bodies passed in catch the expected
    // error themselves and hand out its message.
    const auto codec = install_picture_codec(nullptr);
    body();
    install_picture_codec(codec);
}

TEST_F(ExperimentImageTest, CreateDerivesSizeAndScaleAndKeepsItsOwnCopy) {
    cv::Mat frame = synthetic_frame();
    // A deep copy, because a plain assignment of a cv::Mat shares the pixels and would turn black
    // along with the frame.
    const cv::Mat original = frame.clone();
    const auto image = experiment_image::create(frame, key_type::from_string(key_text), {0, 0}, {-0.001, 0.0005});
    // Blackens the caller's pixels. If the image had kept only a reference to them, the comparison
    // below would fail.
    frame.setTo(cv::Scalar(0, 0, 0));

    EXPECT_TRUE(same_pixels(image->frame(), original));
    EXPECT_EQ(image->system_key().to_string(), key_text);
    EXPECT_EQ(image->origin(), (point{0, 0}));
    EXPECT_EQ(image->end(), (point{-0.001, 0.0005}));
    // The size is the distance between the corners without a sign: from 0 to -0.001 gives 0.001.
    EXPECT_DOUBLE_EQ(image->size().x, 0.001);
    EXPECT_DOUBLE_EQ(image->size().y, 0.0005);
    EXPECT_DOUBLE_EQ(image->meter_per_pixel().x, 1e-6);
    EXPECT_DOUBLE_EQ(image->meter_per_pixel().y, 1e-6);
}

TEST_F(ExperimentImageTest, SaveThenLoadGivesTheSamePictureAndPlace) {
    ozu_test::temp_dir dir;
    const auto image = sample_image();
    experiment_image::save(image, dir.path());

    const auto loaded = experiment_image::load(dir.path());
    EXPECT_TRUE(same_pixels(loaded->frame(), image->frame()));
    EXPECT_EQ(loaded->system_key(), image->system_key());
    EXPECT_EQ(loaded->origin(), image->origin());
    EXPECT_EQ(loaded->end(), image->end());
    EXPECT_DOUBLE_EQ(loaded->size().x, 0.001);
    EXPECT_DOUBLE_EQ(loaded->size().y, 0.0005);
    EXPECT_DOUBLE_EQ(loaded->meter_per_pixel().x, 1e-6);
    EXPECT_DOUBLE_EQ(loaded->meter_per_pixel().y, 1e-6);

    // The file holds true colours: any PNG reader sees blue first.
    const cv::Mat decoded = cv::imread((dir / "experiment.png").string(), cv::IMREAD_UNCHANGED);
    // Pixels are read as three bytes below, which is valid only for this type.
    ASSERT_EQ(decoded.type(), CV_8UC3);
    // The frame holds 10, 20, 30 as red, green, blue here. OpenCV's reader returns blue first,
    // hence the reversed order.
    EXPECT_EQ(decoded.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
    // In the last pixel blue is 30 + 1498 % 200 = 128, green 20 + 99 = 119 and red 10 + 199 = 209.
    EXPECT_EQ(decoded.at<cv::Vec3b>(499, 999), cv::Vec3b(30 + (499 + 999) % 200, 20 + 499 % 200, 10 + 999 % 200));

    // The file is compared byte for byte. Numbers carry up to 17 significant digits, enough to get
    // the same double back, which is why the corners above are compared exactly. At that length
    // 0.0005 shows its binary rounding and -0.001 does not.
    EXPECT_EQ(ozu_test::read_file(dir / "experiment.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<experiment-image>\n"
              "\t<system_key>7ac70b04-cc95-480b-9e9a-3a83b37eb21e</system_key>\n"
              "\t<origin>\n"
              "\t\t<x>0</x>\n"
              "\t\t<y>0</y>\n"
              "\t</origin>\n"
              "\t<end>\n"
              "\t\t<x>-0.001</x>\n"
              "\t\t<y>0.00050000000000000001</y>\n"
              "\t</end>\n"
              "</experiment-image>\n");
}

TEST_F(ExperimentImageTest, SavingReplacesEarlierFilesAndIgnoresTheProcessLocale) {
    // With a decimal comma in force, locale-dependent output would write "1,5", and reading "1.5"
    // could stop at the point.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    ozu_test::temp_dir dir;
    write_text(dir / "experiment.xml", "old");
    // These bytes are no picture, so the pixel check below passes only if the save has replaced
    // them.
    write_text(dir / "experiment.png", std::string(100000, 'x'));
    // 1.5 and -2.25 are exact in binary, so their text is short and can be searched for.
    const auto image = experiment_image::create(synthetic_frame(40, 30), key_type::from_string(key_text), {1.5, -2.25},
                                                {-0.001, 0.0005});
    experiment_image::save(image, dir.path());

    const std::string xml = ozu_test::read_file(dir / "experiment.xml");
    EXPECT_NE(xml.find("<x>1.5</x>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<y>-2.25</y>"), std::string::npos) << xml;
    const auto loaded = experiment_image::load(dir.path());
    EXPECT_TRUE(same_pixels(loaded->frame(), image->frame()));
    EXPECT_EQ(loaded->origin(), (point{1.5, -2.25}));
    EXPECT_EQ(loaded->end(), (point{-0.001, 0.0005}));
}

TEST_F(ExperimentImageTest, UnsuitableFoldersAreRefusedBeforeAnythingIsWritten) {
    ozu_test::temp_dir dir;
    const fs::path missing = dir / "missing";
    const fs::path file = dir / "file";
    write_text(file, "not a folder");
    const auto image = sample_image();

    struct case_t {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    const std::string does_not_exist = "experiment_image::check_path() path does not exists";
    const std::string not_a_directory = "experiment_image::check_path() path not a directory";
    // Both directions share the folder check, so load and save expect the same text. The last two
    // cases use a good folder, so the image itself has to be the reason for the refusal.
    const case_t cases[] = {
        {"load from a missing folder", [&] { experiment_image::load(missing); }, does_not_exist},
        {"save into a missing folder", [&] { experiment_image::save(image, missing); }, does_not_exist},
        {"load from a file", [&] { experiment_image::load(file); }, not_a_directory},
        {"save into a file", [&] { experiment_image::save(image, file); }, not_a_directory},
        {"save no image", [&] { experiment_image::save(nullptr, dir.path()); },
         "experiment_image::check_save_path_and_image() provided image is nullptr or frame().empty()"},
        {"save an empty frame",
         [&] { experiment_image::save(experiment_image::create(cv::Mat(), {}, {}, {}), dir.path()); },
         "experiment_image::check_save_path_and_image() provided image is nullptr or frame().empty()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        // The message is caught inside the logged body, so the records are still collected after
        // the throw. Both the caller's message and the log line are then checked.
        const auto records = ozu_test::everything_logged_while([&] { message = runtime_error_of(c.action); });
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(throw_site_logged(records, c.message));
    }
    // A refused save must not create the folder, touch the file that stands in its place, or leave
    // files in the good folder.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(ozu_test::read_file(file), "not a folder");
    EXPECT_FALSE(fs::exists(dir / "experiment.xml"));
    EXPECT_FALSE(fs::exists(dir / "experiment.png"));
}

TEST_F(ExperimentImageTest, APictureWithoutDescriptionLoadsAfterOneWarning) {
    ozu_test::temp_dir dir;
    const auto image = sample_image();
    experiment_image::save(image, dir.path());
    // The picture stays, so the load has pixels but no key and no corners.
    fs::remove(dir / "experiment.xml");

    std::shared_ptr<experiment_image> loaded;
    const auto warnings = ozu_test::records_logged_while("experiment_image", log_level::warning,
                                                         [&] { loaded = experiment_image::load(dir.path()); });
    // Exactly one warning is expected; the count has to hold before the first entry is read.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "experiment_image::check_load_path() xml file missing");
    EXPECT_TRUE(same_pixels(loaded->frame(), image->frame()));
    // Missing values become a nil key and zero corners. The size is then zero as well, and so is
    // the scale, although the picture has pixels.
    EXPECT_TRUE(loaded->system_key().is_nil());
    EXPECT_EQ(loaded->origin(), (point{0, 0}));
    EXPECT_EQ(loaded->end(), (point{0, 0}));
    EXPECT_EQ(loaded->size(), (point{0, 0}));
    EXPECT_EQ(loaded->meter_per_pixel(), (point{0, 0}));
}

TEST_F(ExperimentImageTest, APictureThatCannotBeReadFailsTheLoad) {
    const std::string empty = "load_frame_from_file() Experiment image empty";
    struct case_t {
        const char* name;
        std::function<void(const fs::path&)> make_picture;  // nothing made: no file
        std::string message;
        std::string logged_cause;  // also logged at its throw site, when not empty
        bool codec = true;         // false: read while no codec is installed
    };
    // Files that exist but give no picture all end in the same message. For a folder, the more
    // exact cause is expected in the log as a second line.
    const case_t cases[] = {
        {"missing", nullptr, "experiment_image::check_load_path() image file missing", ""},
        {"zero bytes", [](const fs::path& p) { write_text(p, ""); }, empty, ""},
        {"not a picture", [](const fs::path& p) { write_text(p, std::string(5000, 'x')); }, empty, ""},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, empty,
         "load_frame_from_file() path does not exist or is not a regualr file: "},
        {"a picture, but no codec to read it", [](const fs::path&) {}, empty, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::temp_dir dir;
        experiment_image::save(sample_image(), dir.path());
        // Without a codec the good picture is left in place, so that the missing codec is the sole
        // reason for the failure.
        if (c.codec) fs::remove(dir / "experiment.png");
        // An empty function means that no file is made. Calling it would throw
        // std::bad_function_call.
        if (c.make_picture) c.make_picture(dir / "experiment.png");

        std::string message;
        // Catches the error within the lambda, so without_codec() gets to its last step and puts
        // the codec back.
        const auto load = [&] { message = runtime_error_of([&] { experiment_image::load(dir.path()); }); };
        const auto records = ozu_test::everything_logged_while([&] { c.codec ? load() : without_codec(load); });
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(throw_site_logged(records, c.message));
        if (!c.logged_cause.empty()) {
            EXPECT_TRUE(throw_site_logged(records, c.logged_cause));
        }
    }
}

TEST_F(ExperimentImageTest, WhatTheDescriptionDoesNotProvideIsNilOrZero) {
    const std::string key = "<system_key>" + std::string(key_text) + "</system_key>";
    const std::string origin = "<origin><x>0.25</x><y>-0.5</y></origin>";
    const std::string end = "<end><x>-0.001</x><y>0.0005</y></end>";
    struct case_t {
        const char* name;
        std::string xml;
        bool key_read;
        point origin;
        point end;
    };
    // An element that is present but empty gives a zero point and leaves the rest as read. An
    // element that is missing or malformed drops the whole description, the key included, even if
    // other parts were readable.
    const case_t cases[] = {
        {"complete",
         "<experiment-image>" + key + origin + end + "</experiment-image>",
         true,
         {0.25, -0.5},
         {-0.001, 0.0005}},
        {"root without children", "<experiment-image/>", false, {}, {}},
        {"root with text only", "<experiment-image>text</experiment-image>", false, {}, {}},
        {"origin without children",
         "<experiment-image>" + key + "<origin/>" + end + "</experiment-image>",
         true,
         {},
         {-0.001, 0.0005}},
        {"end without children",
         "<experiment-image>" + key + origin + "<end> </end></experiment-image>",
         true,
         {0.25, -0.5},
         {}},
        // Nothing of a file that breaks off is taken.
        {"end missing", "<experiment-image>" + key + origin + "</experiment-image>", false, {}, {}},
        {"y of end missing",
         "<experiment-image>" + key + origin + "<end><x>1</x></end></experiment-image>",
         false,
         {},
         {}},
        {"key missing", "<experiment-image>" + origin + end + "</experiment-image>", false, {}, {}},
        {"key malformed",
         "<experiment-image><system_key>7ac70b04</system_key>" + origin + end + "</experiment-image>",
         false,
         {},
         {}},
        {"other root", "<experiment>" + key + origin + end + "</experiment>", false, {}, {}},
        {"not XML", "<experiment-image>" + key, false, {}, {}},
        {"empty file", "", false, {}, {}},
    };
    ozu_test::temp_dir dir;
    const auto image = sample_image();
    // Saved once. The loop rewrites only the description, so the picture is good in each case.
    experiment_image::save(image, dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "experiment.xml", c.xml);
        std::shared_ptr<experiment_image> loaded;
        // A bad description must not fail the load. The assertion also keeps a null pointer from
        // being used below.
        ASSERT_NO_THROW(loaded = experiment_image::load(dir.path()));
        EXPECT_EQ(loaded->system_key().is_nil(), !c.key_read);
        if (c.key_read) {
            EXPECT_EQ(loaded->system_key().to_string(), key_text);
        }
        EXPECT_EQ(loaded->origin(), c.origin);
        EXPECT_EQ(loaded->end(), c.end);
        // The size follows from whichever corners were taken. For the complete file it is |-0.001
        // - 0.25| = 0.251 by |0.0005 + 0.5| = 0.5005.
        EXPECT_EQ(loaded->size(), (point{std::abs(c.end.x - c.origin.x), std::abs(c.end.y - c.origin.y)}));
        EXPECT_TRUE(same_pixels(loaded->frame(), image->frame()));
    }
}

TEST_F(ExperimentImageTest, APictureThatCannotBeWrittenFailsTheSave) {
    struct case_t {
        const char* name;
        std::shared_ptr<experiment_image> image;
        bool picture_is_folder;
        bool codec = true;        // false: written while no codec is installed
        std::string reason = {};  // what the report starts with after the path
    };
    // Three stages at which writing can fail: putting the file in place, encoding the frame, and
    // finding a codec. Each has its own reason after the path.
    const case_t cases[] = {
        {"experiment.png is a folder", sample_image(), true, true, "Is a directory"},
        // The encoder's colour swap takes no two-channel frame.
        {"two-channel frame", experiment_image::create(cv::Mat(5, 5, CV_8UC2, cv::Scalar(7, 9)), {}, {}, {1, 1}), false,
         true, "the frame could not be encoded as PNG"},
        {"no codec installed", sample_image(), false, false, "no picture codec is installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::temp_dir dir;
        const fs::path picture = dir / "experiment.png";
        if (c.picture_is_folder) fs::create_directory(picture);

        std::string message;
        const auto save = [&] { message = runtime_error_of([&] { experiment_image::save(c.image, dir.path()); }); };
        const auto records = ozu_test::everything_logged_while([&] { c.codec ? save() : without_codec(save); });
        // Only the start of the message is compared, so text that follows the reason is left open.
        EXPECT_EQ(message.rfind("ERROR could not write to " + picture.string() + ": " + c.reason, 0), 0u) << message;
        // In the first case the folder is still there; in the others no picture file may be left
        // behind.
        EXPECT_EQ(fs::is_regular_file(picture), false);
        std::vector<ozu_test::log_record> errors;
        for (const auto& r : records)
            if (r.level == log_level::error) errors.push_back(r);
        // One error record in all, from the image's own logger. A further line under "kvostd", as
        // the throw macro writes it, would break the count.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].logger_name, "experiment_image");
    }
}

TEST_F(ExperimentImageTest, FrameToFileReportsWhetherThePictureWasWritten) {
    ozu_test::temp_dir dir;
    const auto image = experiment_image::create(synthetic_frame(8, 4), {}, {}, {8, 4});
    EXPECT_TRUE(image->frame_to_file(dir / "a.png"));
    // The folder does not exist. The failure comes back as false, not as an exception, and the
    // same holds for the empty frame below.
    EXPECT_FALSE(image->frame_to_file(dir / "missing" / "a.png"));
    EXPECT_FALSE(experiment_image::create(cv::Mat(), {}, {}, {})->frame_to_file(dir / "b.png"));
    EXPECT_FALSE(fs::exists(dir / "b.png"));
    EXPECT_TRUE(same_pixels(kelvora::kvostd::util::load_frame_from_file(dir / "a.png"), image->frame()));
}

// A picture of one grey level, placed by its corners, as
// experiment_picture_crash_helper saves it.
struct grey_picture {
    int grey;
    point origin;
    point end;

    // Equal channels make the colour order irrelevant, so one pixel is enough to tell two pictures
    // apart.
    std::shared_ptr<experiment_image> image() const {
        return experiment_image::create(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(grey)), {}, origin, end);
    }
};

// std::to_chars writes the shortest text that gives the same double back, with a point in any
// locale. The helper can thus rebuild the exact corners; 32 characters are enough for any double
// in this form.
std::string number_text(double value) {
    std::array<char, 32> text{};
    return {text.data(), std::to_chars(text.data(), text.data() + text.size(), value).ptr};
}

// Has the helper save the picture and die once `file` is in place; the
// helper's end: killed, or its exit status.
std::string crash_save_after(const fs::path& folder, const std::string& file, const grey_picture& picture) {
    // The strings own the text that argv points into, so this list must stay unchanged and alive
    // until the helper has been started.
    std::vector<std::string> arguments = {EXPERIMENT_PICTURE_CRASH_HELPER,
                                          folder.string(),
                                          file,
                                          std::to_string(picture.grey),
                                          number_text(picture.origin.x),
                                          number_text(picture.origin.y),
                                          number_text(picture.end.x),
                                          number_text(picture.end.y)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t child = 0;
    // Returns an error number directly, 0 on success. The program is started by its path, without
    // a search.
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return "not started";
    int status = 0;
    // Waits until the helper has ended, so the folder no longer changes when the test reads it.
    if (::waitpid(child, &status, 0) != child) return "lost";
    // SIGKILL cannot be caught, so the helper gets no chance to tidy up, as in a real crash.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
    // An end by another signal gives "exit -1", which the caller reports as a mismatch with
    // "killed".
    return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// A save that stops anywhere, by a crash or by a file that cannot be
// written, leaves a picture with its own corners: the previous pair or the
// new one, never new corners beside the old picture (grids placed on it
// would land millimetres off).
TEST_F(ExperimentImageTest, ThePictureAndItsCornersStayAPairWhereverASaveStops) {
    // The two pictures differ in grey level and in each corner value, so a mix of old and new
    // shows up in the checks.
    const grey_picture previous{40, {1e-3, 2e-3}, {3e-3, 4e-3}};
    const grey_picture taken{200, {7e-3, -8e-3}, {9.5e-3, -1.1e-2}};
    // The cases follow the order of a save: pending description, picture, description, removal of
    // the pending file. The new pair counts as soon as the new picture is in place, even if the
    // process dies before the description is written. When a write fails instead, the save throws
    // and the old pair must still load, even if the failing file is the last one.
    const struct {
        const char* name;
        const char* file;  // the save stops at this file
        bool crash;        // killed once the file is in place; otherwise the file cannot be written
        bool taken_stays;
    } cases[] = {
        {"killed once the pending description is written", ".experiment-pending.xml", true, false},
        {"killed between the picture and its description", "experiment.png", true, true},
        {"killed before the pending description is removed", "experiment.xml", true, true},
        {"the pending description cannot be written", ".experiment-pending.xml", false, false},
        {"the picture cannot be written", "experiment.png", false, false},
        {"the description cannot be written", "experiment.xml", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::temp_dir dir;
        experiment_image::save(previous.image(), dir.path());
        if (c.crash) {
            ASSERT_EQ(crash_save_after(dir.path(), c.file, taken), "killed");
        } else {
            // Lives until the end of this block, so the load and the second save below can write
            // again.
            const kelvora::kvostd::util::scoped_file_write_failure full_disk(0, c.file);
            EXPECT_THROW(experiment_image::save(taken.image(), dir.path()), std::runtime_error);
            // Shows that the save did reach this file and failed there, not for some other reason.
            EXPECT_EQ(full_disk.failures(), 1u);
        }

        // Loading has to cope with whatever the stopped save left, including a pending description
        // beside the picture.
        const auto loaded = experiment_image::load(dir.path());
        const grey_picture& expected = c.taken_stays ? taken : previous;
        EXPECT_EQ(loaded->frame().at<cv::Vec3b>(0, 0), cv::Vec3b::all(static_cast<uchar>(expected.grey)));
        EXPECT_EQ(loaded->origin(), expected.origin);
        EXPECT_EQ(loaded->end(), expected.end);
        // The next save leaves the folder with the pair alone.
        experiment_image::save(taken.image(), dir.path());
        // The exact set of names shows that no pending file outlives a completed save.
        EXPECT_EQ(ozu_test::names_in(dir.path()), (std::set<std::string>{"experiment.png", "experiment.xml"}));
    }
}

}  // namespace
