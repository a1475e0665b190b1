// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-gimp in gimp-console: one Script-Fu batch runs every case, the tests read its files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/deep_samples.h"
#include "tests/gimp/gimp_test_support.h"
#include "tests/test_data.h"

namespace fs = std::filesystem;

namespace {

using namespace veltane::gimp_test;

constexpr char kSettings[] = "70 40 80 50 50 30 20";

// Script-Fu hands back a procedure's results as a list, so car takes the image out of it. The path
// goes in twice because the procedure takes both a file name and the name as entered.
std::string Load(const fs::path& in) {
    return "(car (gimp-file-load RUN-NONINTERACTIVE " + Quote(in) + " " + Quote(in) + "))";
}

// A copy of `image` in img and its layer in d, for one case: a plug-in start saved per case.
std::string Case(const std::string& image, const std::string& body, const fs::path& out) {
    // The body sees img and d. Afterwards d is fetched again, so the save uses the drawable that
    // is active once the body has run.
    return "(let* ((img (car (gimp-image-duplicate " + image +
           "))) (d (car (gimp-image-get-active-drawable img)))) " + body +
           " (set! d (car (gimp-image-get-active-drawable img))) (file-png-save RUN-NONINTERACTIVE "
           "img d " +
           Quote(out) + " " + Quote(out) + " 0 9 0 0 0 0 0))";
}

// A failing call gets a command of its own, on a small image made in memory.
std::string Failing(const std::string& type, const std::string& layerType,
                    const std::string& call) {
    // The image type and layer type must match, as in GRAY with GRAY-IMAGE. An error abandons the
    // rest of its command, so a failing call inside the big batch command would take the later
    // cases with it.
    return "(let* ((img (car (gimp-image-new 64 64 " + type +
           "))) (d (car (gimp-layer-new img 64 64 " + layerType +
           " \"l\" 100 LAYER-MODE-NORMAL)))) (gimp-image-insert-layer img d 0 0) " + call + ")";
}

// The text uses img and d unbound, so it only works inside Case or Failing, which bind them. The
// settings are seven numbers separated by spaces.
std::string Denoise(const std::string& mode, const std::string& settings) {
    return "(plug-in-veltane-denoise " + mode + " img d " + settings + ")";
}

// The procedure with the stages: the seven settings, then G and K.
std::string Denoise2(const std::string& mode, const std::string& settings) {
    return "(plug-in-veltane-denoise2 " + mode + " img d " + settings + ")";
}

// The stages through plug-in-veltane-denoise2, each case beside veltane-host's nine values on
// the same input: out_NAME.png against ref_NAME.png.
struct StageCase {
    const char* name;
    const char* input;     // plain, or alpha with the selection (the host then gets crop.png)
    const char* settings;  // the procedure's nine values
    const char* hostList;  // veltane-host's --settings
};
constexpr StageCase kStageCases[] = {
    {"stages", "plain", "70 40 80 50 50 30 20 1 1", kStagesList},
    {"stages_off", "plain", "70 40 80 50 50 30 20 0 0", kSettingList},
    {"darks", "plain", "-1 -1 -1 -1 -1 -1 -1 0 1", "--settings=-1,-1,-1,-1,-1,-1,-1,0,1"},
    {"chroma_selection", "alpha", "70 40 80 50 50 30 20 1 0",
     "--settings=70,40,80,50,50,30,20,1,0"},
};

class GimpBridge : public ::testing::Test {
protected:
    // The order counts: the references are made from the fixture files and from deep, and the GIMP
    // runs load those files and use the FIFO.
    static void SetUpTestSuite() {
        // The process id keeps test programs running at the same time apart. Clearing the folder
        // first removes what an earlier process with the same id may have left, which would make
        // mkfifo fail.
        dir = fs::temp_directory_path() / ("veltane-gimp-test-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "gimp2");
        source = cv::imread(veltane::test::DataPath("samples/chelsea_noisy.png"), cv::IMREAD_COLOR);
        MakeFixtures();
        MakeReferences();
        RunGimp();
    }
    static void TearDownTestSuite() {
        // After a failure the folder stays, so the images and logs can be looked at. Failed()
        // covers the whole test program, not just this suite.
        if (!::testing::UnitTest::GetInstance()->Failed()) fs::remove_all(dir);
    }

    static void MakeFixtures() {
        const Fixtures f = veltane::gimp_test::MakeFixtures(dir, source);
        alpha = f.alpha;
        deep = f.deep;
        ASSERT_EQ(::mkfifo((dir / "fifo.so").c_str(), 0600), 0);
    }

    static void MakeReferences() {
        RunHost(dir, "--auto-ok", "plain.png", "ref_plain.png");
        RunHost(dir, kSettingList, "crop.png", "ref_crop.png");
        RunHost(dir, kSettingList, "plain.png", "ref_set.png");
        RunHost(dir, "--settings=-2,-2,-2,-2,-2,-2,-2", "plain.png", "ref_auto.png");
        deepExpected = DeepReference(dir, deep, "--auto-ok", "ref_shallow");
        for (const StageCase& c : kStageCases)
            RunHost(dir, c.hostList, std::string(c.input) == "alpha" ? "crop.png" : "plain.png",
                    "ref_" + std::string(c.name) + ".png");
        RunHost(dir, kStageCases[std::size(kStageCases) - 1].hostList, "plain.png",
                "ref_last_stages.png");
        RunHost(dir, "--settings=0,0,0,0,0,0,0", "plain.png", "ref_zeros.png");
    }

    static void RunGimp() {
        // Only the plug-ins the batch needs: a fresh GIMP folder asks every plug-in it finds.
        std::ofstream(dir / "gimp2" / "gimprc")
            << "(plug-in-path "
               "\"${gimp_plug_in_dir}/plug-ins/script-fu:${gimp_plug_in_dir}/plug-ins/file-png:"
            << VELTANE_GIMP_DIR << "\")\n";
        const std::string keep = "-1 -1 -1 -1 -1 -1 -1";
        const std::vector<std::string> batch{
            "(let ((plain " + Load(dir / "plain.png") + ") (alpha " + Load(dir / "alpha.png") +
                ") (deep " + Load(dir / "deep.png") + ")) " +
                Case("plain", Denoise("RUN-NONINTERACTIVE", keep), dir / "out_plain.png") +
                Case("alpha",
                     "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 40 30 200 150) " +
                         Denoise("RUN-NONINTERACTIVE", kSettings),
                     dir / "out_selection.png") +
                // The arguments are ignored: the settings of the run before count.
                Case("plain", Denoise("RUN-WITH-LAST-VALS", "0 0 0 0 0 0 0"),
                     dir / "out_last.png") +
                Case("plain", Denoise("RUN-NONINTERACTIVE", "-2 -2 -2 -2 -2 -2 -2"),
                     dir / "out_auto.png") +
                Case("plain",
                     "(gimp-image-convert-precision img PRECISION-U16-GAMMA) "
                     "(set! d (car (gimp-image-get-active-drawable img))) " +
                         Denoise("RUN-NONINTERACTIVE", keep) +
                         " (gimp-image-convert-precision img PRECISION-U8-GAMMA)",
                     dir / "out_u16.png") +
                // 16-bit PNGs load as 16-bit gamma integer and are saved as 16-bit.
                Case("deep", Denoise("RUN-NONINTERACTIVE", keep), dir / "out_deep.png") +
                Case("deep",
                     "(gimp-image-convert-precision img PRECISION-FLOAT-GAMMA) "
                     "(set! d (car (gimp-image-get-active-drawable img))) " +
                         Denoise("RUN-NONINTERACTIVE", keep) +
                         " (gimp-image-convert-precision img PRECISION-U16-GAMMA)",
                     dir / "out_float.png") +
                // Bytes under our name that are no settings of ours: ignored, the presets used.
                Case("plain", StoreLastValues(1024, 65) + Denoise("RUN-WITH-LAST-VALS", keep),
                     dir / "out_foreign.png") +
                Case("plain", StoreLastValues(28, 127) + Denoise("RUN-WITH-LAST-VALS", keep),
                     dir / "out_out_of_range.png") +
                StageCases() +
                // The old name repeats the last run of the new one, its stages included.
                Case("plain", Denoise("RUN-WITH-LAST-VALS", keep), dir / "out_last_stages.png") +
                // Seven settings kept by a bridge before the stages: taken, the stages off.
                Case("plain",
                     StoreLastValues(28, 0) + Denoise2("RUN-WITH-LAST-VALS", keep + " 1 1"),
                     dir / "out_older_last.png") +
                ")",
            Failing("RGB", "RGB-IMAGE", Denoise2("RUN-NONINTERACTIVE", keep + " 0 2")),
            Failing("GRAY", "GRAY-IMAGE", Denoise("RUN-NONINTERACTIVE", keep)),
            Failing("RGB", "RGB-IMAGE", Denoise("RUN-INTERACTIVE", keep)),
            // Drawables GIMP will not let us write: a layer group, locked pixels.
            Failing("RGB", "RGB-IMAGE",
                    "(let ((g (car (gimp-layer-group-new img)))) (gimp-image-insert-layer img g 0 "
                    "0) (gimp-image-reorder-item img d g 0) (set! d g) " +
                        Denoise("RUN-NONINTERACTIVE", keep) + ")"),
            Failing("RGB", "RGB-IMAGE",
                    "(gimp-item-set-lock-content d TRUE) " + Denoise("RUN-NONINTERACTIVE", keep)),
            "(gimp-quit 0)",
        };
        gimpLog = Gimp(batch, VELTANE_PLUGIN_PATH, dir / "gimp.log");
        // A second, short run: the filter library is missing.
        missingLog = Gimp(
            {Failing("RGB", "RGB-IMAGE", Denoise("RUN-NONINTERACTIVE", keep)), "(gimp-quit 0)"},
            (dir / "no-such-filter.so").string(), dir / "missing.log");
        // A FIFO as the filter library: loading it would wait for a writer for good.
        fifoLog = Gimp(
            {Failing("RGB", "RGB-IMAGE", Denoise("RUN-NONINTERACTIVE", keep)), "(gimp-quit 0)"},
            (dir / "fifo.so").string(), dir / "fifo.log");
    }

    // The stage cases in table order; the last one leaves its settings as the last values.
    static std::string StageCases() {
        std::string cases;
        for (const StageCase& c : kStageCases) {
            const bool selection = std::string(c.input) == "alpha";
            cases += Case(c.input,
                          (selection ? "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 40 "
                                       "30 200 150) "
                                     : "") +
                              Denoise2("RUN-NONINTERACTIVE", c.settings),
                          dir / ("out_" + std::string(c.name) + ".png"));
        }
        return cases;
    }

    // Script-Fu storing `size` bytes of `value` under the plug-in's name, as a script may.
    static std::string StoreLastValues(int size, int value) {
        // The two callers cover two kinds of bad data: 1024 bytes is a wrong size, while 28 bytes
        // is the room seven 4-byte integers take, each 2139062143 when its bytes are all 127. The
        // trailing space lets the next call follow directly.
        return "(gimp-procedural-db-set-data \"plug-in-veltane-denoise\" " + std::to_string(size) +
               " (make-vector " + std::to_string(size) + " " + std::to_string(value) + ")) ";
    }

    static std::string Gimp(const std::vector<std::string>& batch, const std::string& filter,
                            const fs::path& log) {
        return RunGimpBatch({GIMP_CONSOLE, "-i", "-d", "-f"}, "GIMP2_DIRECTORY", dir / "gimp2",
                            batch, filter, log);
    }

    static cv::Mat Read(const std::string& name) {
        // Unchanged reading keeps alpha and 16-bit depth. A missing file gives an empty image
        // rather than an error.
        return cv::imread((dir / name).string(), cv::IMREAD_UNCHANGED);
    }

    // Static because the setup runs once for the suite, while each test gets a fixture object of
    // its own.
    static inline fs::path dir;
    static inline cv::Mat source, alpha, deep, deepExpected;
    static inline std::string gimpLog, missingLog, fifoLog;
};

TEST_F(GimpBridge, WholeImageEqualsTheHostProgramsOk) {
    EXPECT_TRUE(Same(Read("out_plain.png"), Read("ref_plain.png"))) << gimpLog;
}

TEST_F(GimpBridge, SelectionBoundsAloneChangeAndAlphaStays) {
    const cv::Mat out = Read("out_selection.png");
    // Stops before the split when the file is missing or lost its alpha: an empty image has type
    // CV_8UC1, and planes[3] would not exist.
    ASSERT_EQ(out.type(), CV_8UC4) << gimpLog;
    std::vector<cv::Mat> planes;
    cv::split(out, planes);
    EXPECT_TRUE(Same(planes[3], alpha));
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>(planes.begin(), planes.begin() + 3), colour);
    // Equality with the crop filtered on its own also shows that pixels outside the selection had
    // no influence on those inside.
    EXPECT_TRUE(Same(colour(kSelection).clone(), Read("ref_crop.png")));
    cv::Mat outside = colour.clone(), original = source.clone();
    // Blanking the selection in both copies leaves only the outside to compare. The clone keeps
    // the shared source intact for the other tests.
    outside(kSelection).setTo(0);
    original(kSelection).setTo(0);
    EXPECT_TRUE(Same(outside, original));
}

// -2 asks for Auto's value: the image's own choice, as the host program makes it.
TEST_F(GimpBridge, MinusTwoTakesAutosSettings) {
    const cv::Mat out = Read("out_auto.png");
    EXPECT_TRUE(Same(out, Read("ref_auto.png"))) << gimpLog;
    // Guards against a vacuous pass: if -2 were treated like -1, the output would equal this one.
    EXPECT_FALSE(Same(out, Read("ref_plain.png")));
}

TEST_F(GimpBridge, LastValuesRepeatTheSettingsOfTheRunBefore) {
    // The call passed seven zeros, so a match with ref_set.png shows that the stored values won
    // over the arguments.
    EXPECT_TRUE(Same(Read("out_last.png"), Read("ref_set.png"))) << gimpLog;
}

TEST_F(GimpBridge, EightBitImageRaisedToSixteenBitsGivesTheEightBitResult) {
    // The case converts back to 8 bits before saving, so the file can be compared directly with
    // the 8-bit reference.
    EXPECT_TRUE(Same(Read("out_u16.png"), Read("ref_plain.png"))) << gimpLog;
}

TEST_F(GimpBridge, SixteenBitImageKeepsItsDetailAndAlpha) {
    ASSERT_FALSE(deepExpected.empty());
    const cv::Mat out = Read("out_deep.png");
    EXPECT_TRUE(Same(out, deepExpected)) << gimpLog;
    // The rule is not the identity here: a pass through 8 bits would give another result.
    cv::Mat quantised;
    // Scaling the filtered 8-bit image up gives what a pass through 8 bits would produce.
    Read("ref_shallow.png").convertTo(quantised, CV_16UC3, veltane::kDeepLevelsPerLevel);
    cv::Mat colour;
    // cvtColor throws on an empty image. If the output is missing, the comparison above has
    // already failed.
    if (!out.empty()) cv::cvtColor(out, colour, cv::COLOR_BGRA2BGR);
    EXPECT_FALSE(Same(colour, quantised));
}

TEST_F(GimpBridge, FloatImageMovesByTheEightBitChange) {
    ASSERT_FALSE(deepExpected.empty());
    const cv::Mat out = Read("out_float.png");
    // Also catches a missing file, and cv::norm below needs equal types.
    ASSERT_EQ(out.type(), deepExpected.type()) << gimpLog;
    // Through float and back the same rule holds, up to the rounding of the way back to 16 bits.
    EXPECT_LE(cv::norm(out, deepExpected, cv::NORM_INF), 1.0);
}

TEST_F(GimpBridge, FailuresReachGimpAsMessages) {
    for (const char* text :
         {"Veltane filters RGB images only", "no display to show the dialog on!"})
        EXPECT_NE(gimpLog.find(text), std::string::npos) << text << "\n" << gimpLog;
    // Only the fixed start of the message is matched, not the reason that follows it.
    EXPECT_NE(missingLog.find("Veltane: cannot load the filter: "), std::string::npos)
        << missingLog;
    // The full message, path included, shows that the pipe was turned down by its file type.
    // RunProgram has no time limit, so a plug-in that blocked on it would hang the whole setup.
    EXPECT_NE(fifoLog.find("Veltane: cannot load the filter: " + (dir / "fifo.so").string() +
                           ": not a regular file (a named pipe)"),
              std::string::npos)
        << fifoLog;
}

TEST_F(GimpBridge, ForeignLastValuesAreIgnoredWithANotice) {
    // Both kinds of bad data must lead to the same image as a run with seven times -1.
    for (const char* out : {"out_foreign.png", "out_out_of_range.png"}) {
        SCOPED_TRACE(out);
        EXPECT_TRUE(Same(Read(out), Read("ref_plain.png"))) << gimpLog;
    }
    // Both notices land in the same log, and the byte count tells which case wrote which.
    for (const char* size : {"(1024 bytes)", "(28 bytes)"})
        EXPECT_NE(gimpLog.find(std::string("the last values GIMP holds ") + size +
                               " are not settings of this plug-in"),
                  std::string::npos)
            << size << "\n"
            << gimpLog;
}

// plug-in-veltane-denoise2's stages give veltane-host's pixels for the same nine values; on a
// selection, the host's on its bounds, the rest as it was.
TEST_F(GimpBridge, StagesEqualTheHostsNineValues) {
    for (const StageCase& c : kStageCases) {
        SCOPED_TRACE(c.name);
        cv::Mat out = Read("out_" + std::string(c.name) + ".png");
        ASSERT_FALSE(out.empty()) << gimpLog;
        if (std::string(c.input) == "alpha") {
            cv::cvtColor(out, out, cv::COLOR_BGRA2BGR);
            cv::Mat outside = out.clone(), original = source.clone();
            outside(kSelection).setTo(0);
            original(kSelection).setTo(0);
            EXPECT_TRUE(Same(outside, original));
            out = out(kSelection).clone();
        }
        EXPECT_TRUE(Same(out, Read("ref_" + std::string(c.name) + ".png"))) << gimpLog;
    }
    EXPECT_FALSE(Same(Read("out_stages.png"), Read("out_stages_off.png")));
    EXPECT_TRUE(Same(Read("out_stages_off.png"), Read("ref_set.png")));
}

TEST_F(GimpBridge, LastValuesCarryTheStages) {
    // The last stage case's settings and stages, now on the whole image.
    EXPECT_TRUE(Same(Read("out_last_stages.png"), Read("ref_last_stages.png"))) << gimpLog;
    EXPECT_TRUE(Same(Read("out_older_last.png"), Read("ref_zeros.png"))) << gimpLog;
}

TEST_F(GimpBridge, StagesOtherThanZeroOrOneAreRefused) {
    EXPECT_NE(gimpLog.find("Veltane: guided-chroma and dark-bias are 0 or 1, not 2"),
              std::string::npos)
        << gimpLog;
}

TEST_F(GimpBridge, DrawablesGimpWillNotLetUsWriteFail) {
    // One text for each of the last two failing commands in the batch. In the first, d is moved
    // into a new group and then set to the group itself, so the plug-in is handed the group.
    for (const char* text : {"Veltane cannot filter a layer group: choose a layer inside it",
                             "Veltane cannot filter this layer: its pixels are locked"})
        EXPECT_NE(gimpLog.find(text), std::string::npos) << text << "\n" << gimpLog;
}

}  // namespace
