// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-gimp in GIMP 3's gimp-console: one Script-Fu batch runs the table of cases, then each
// case's saved file is compared with veltane-host's result.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// The settings of kSettingList, by name; left out, an argument keeps the preset's value.
constexpr char kSettings[] =
    " #:luma-amount 70 #:chroma-amount 40 #:overall-strength 80 #:shadow-strength 50"
    " #:highlight-strength 50 #:residue-removal 30 #:detail-boost 20";
constexpr char kAuto[] =
    " #:luma-amount -2 #:chroma-amount -2 #:overall-strength -2 #:shadow-strength -2"
    " #:highlight-strength -2 #:residue-removal -2 #:detail-boost -2";
constexpr char kSelect[] = "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 40 30 200 150) ";

std::string Denoise(const std::string& mode, const std::string& settings = "") {
    return "(plug-in-veltane-denoise #:run-mode " + mode + " #:image img #:drawables (vector d)" +
           settings + ") ";
}

std::string Precision(const std::string& precision) {
    return "(gimp-image-convert-precision img PRECISION-" + precision + ") ";
}

struct Case {
    const char* name;   // saved as out_NAME.png
    const char* input;  // plain, alpha or deep
    std::string body;   // with img, a copy of the input, and d, its layer
};

// In batch order: "last" repeats the settings of "selection", "last_stages" those of "darks".
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases{
        {"plain", "plain", Denoise("RUN-NONINTERACTIVE")},
        {"auto", "plain", Denoise("RUN-NONINTERACTIVE", kAuto)},
        {"selection", "alpha", kSelect + Denoise("RUN-NONINTERACTIVE", kSettings)},
        {"last", "plain", Denoise("RUN-WITH-LAST-VALS", " #:luma-amount 0")},
        {"u16", "plain",
         Precision("U16-NON-LINEAR") + Denoise("RUN-NONINTERACTIVE") + Precision("U8-NON-LINEAR")},
        {"deep", "deep", Denoise("RUN-NONINTERACTIVE")},
        {"deep_selection", "deep", kSelect + Denoise("RUN-NONINTERACTIVE", kSettings)},
        {"float", "deep",
         Precision("FLOAT-NON-LINEAR") + Denoise("RUN-NONINTERACTIVE") +
             Precision("U16-NON-LINEAR")},
        // The stages are the last arguments, off when left out (every case above).
        {"stages", "plain",
         Denoise("RUN-NONINTERACTIVE",
                 std::string(kSettings) + " #:guided-chroma TRUE #:dark-bias TRUE")},
        {"darks", "plain", Denoise("RUN-NONINTERACTIVE", " #:dark-bias TRUE")},
        {"last_stages", "plain", Denoise("RUN-WITH-LAST-VALS")},
    };
    return cases;
}

// Calls that must fail, each on a small image made in memory; `catch` lets the batch go on.
std::string Failing(const std::string& type, const std::string& layerType,
                    const std::string& call) {
    return "(catch #f (let* ((img (car (gimp-image-new 64 64 " + type +
           "))) (d (car (gimp-layer-new img \"l\" 64 64 " + layerType +
           " 100 LAYER-MODE-NORMAL)))) (gimp-image-insert-layer img d 0 0) " + call + ")) ";
}

class Gimp3Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("veltane-gimp3-test-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "gimp3");
        const cv::Mat source =
            cv::imread(veltane::test::DataPath("samples/chelsea_noisy.png"), cv::IMREAD_COLOR);
        f = MakeFixtures(dir, source);
        RunHost(dir, "--auto-ok", "plain.png", "ref_plain.png");
        RunHost(dir, kSettingList, "crop.png", "ref_crop.png");
        RunHost(dir, kSettingList, "plain.png", "ref_set.png");
        RunHost(dir, "--settings=-2,-2,-2,-2,-2,-2,-2", "plain.png", "ref_auto.png");
        RunHost(dir, kStagesList, "plain.png", "ref_stages.png");
        RunHost(dir, "--settings=-1,-1,-1,-1,-1,-1,-1,0,1", "plain.png", "ref_darks.png");
        deepExpected = DeepReference(dir, f.deep, "--auto-ok", "ref_deep");
        deepCropExpected =
            DeepReference(dir, f.deep(kSelection).clone(), kSettingList, "ref_deep_crop");
        RunGimp();
    }
    static void TearDownTestSuite() {
        if (!::testing::UnitTest::GetInstance()->Failed()) fs::remove_all(dir);
    }

    static void RunGimp() {
        // GIMP 3 takes plug-ins from folders of their own name inside the plug-in folders:
        // only the ones the batch needs, since a fresh GIMP folder asks every plug-in it finds.
        const fs::path plugIns = dir / "plug-ins";
        fs::create_directories(plugIns / "veltane-gimp");
        for (const char* p : {"script-fu", "file-png"})
            fs::create_directory_symlink(fs::path(GIMP_PLUG_IN_DIR) / p, plugIns / p);
        fs::create_symlink(VELTANE_GIMP_PATH, plugIns / "veltane-gimp" / "veltane-gimp");
        std::ofstream(dir / "gimp3" / "gimprc") << "(plug-in-path " << Quote(plugIns) << ")\n";

        std::string batch =
            "(let ((plain (car (gimp-file-load RUN-NONINTERACTIVE " + Quote(dir / "plain.png") +
            "))) (alpha (car (gimp-file-load RUN-NONINTERACTIVE " + Quote(dir / "alpha.png") +
            "))) (deep (car (gimp-file-load RUN-NONINTERACTIVE " + Quote(dir / "deep.png") +
            ")))) ";
        for (const Case& c : Cases())
            batch += "(let* ((img (car (gimp-image-duplicate " + std::string(c.input) +
                     "))) (d (vector-ref (car (gimp-image-get-layers img)) 0))) " + c.body +
                     "(gimp-file-save RUN-NONINTERACTIVE img " +
                     Quote(dir / ("out_" + std::string(c.name) + ".png")) + " -1)) ";
        batch += ")";
        const std::string failing =
            Failing("GRAY", "GRAY-IMAGE", Denoise("RUN-NONINTERACTIVE")) +
            Failing("RGB", "RGB-IMAGE", Denoise("RUN-INTERACTIVE")) +
            Failing("RGB", "RGB-IMAGE",
                    "(let ((g (car (gimp-group-layer-new img \"g\")))) (gimp-image-insert-layer "
                    "img g 0 0) (gimp-image-reorder-item img d g 0) (set! d g) " +
                        Denoise("RUN-NONINTERACTIVE") + ")") +
            Failing("RGB", "RGB-IMAGE",
                    "(gimp-item-set-lock-content d TRUE) " + Denoise("RUN-NONINTERACTIVE"));
        gimpLog = Gimp({batch, failing}, VELTANE_PLUGIN_PATH, dir / "gimp.log");
        missingLog = Gimp({Failing("RGB", "RGB-IMAGE", Denoise("RUN-NONINTERACTIVE"))},
                          (dir / "no-such-filter.so").string(), dir / "missing.log");
    }

    // A failing command ends GIMP 3's batch and --quit ends GIMP: its output and files tell.
    static std::string Gimp(const std::vector<std::string>& batch, const std::string& filter,
                            const fs::path& log) {
        return RunGimpBatch({GIMP_CONSOLE, "-i", "-d", "-f", "--quit",
                             "--batch-interpreter=plug-in-script-fu-eval"},
                            "GIMP3_DIRECTORY", dir / "gimp3", batch, filter, log);
    }

    static cv::Mat Read(const std::string& name) {
        return cv::imread((dir / name).string(), cv::IMREAD_UNCHANGED);
    }

    static inline fs::path dir;
    static inline Fixtures f;
    static inline cv::Mat deepExpected, deepCropExpected;
    static inline std::string gimpLog, missingLog;
};

// Whole images, every pixel the host program's (or the 16-bit rule's on its result).
TEST_F(Gimp3Bridge, ResultsEqualTheHostPrograms) {
    const std::vector<std::pair<const char*, std::function<cv::Mat()>>> expected{
        {"out_plain.png", [] { return Read("ref_plain.png"); }},
        {"out_auto.png", [] { return Read("ref_auto.png"); }},
        {"out_last.png", [] { return Read("ref_set.png"); }},
        {"out_u16.png", [] { return Read("ref_plain.png"); }},
        {"out_deep.png", [] { return deepExpected; }},
        {"out_stages.png", [] { return Read("ref_stages.png"); }},
        {"out_darks.png", [] { return Read("ref_darks.png"); }},
        {"out_last_stages.png", [] { return Read("ref_darks.png"); }},
    };
    for (const auto& [out, reference] : expected) {
        SCOPED_TRACE(out);
        EXPECT_TRUE(Same(Read(out), reference())) << gimpLog;
    }
    EXPECT_FALSE(Same(Read("out_auto.png"), Read("ref_plain.png")));
    EXPECT_FALSE(Same(Read("out_stages.png"), Read("ref_set.png")));
}

// 8 and 16 bits: the selection's bounds filtered as the host filters the crop, the rest and
// the alpha channel as they were.
TEST_F(Gimp3Bridge, SelectionBoundsAloneChangeAndAlphaStays) {
    struct Expect {
        const char* out;
        cv::Mat input, crop;
    };
    const std::vector<Expect> cases{
        {"out_selection.png",
         [] {
             cv::Mat bgra;
             cv::merge(std::vector<cv::Mat>{f.source, f.alpha}, bgra);
             return bgra;
         }(),
         [] {
             cv::Mat bgra;
             cv::merge(std::vector<cv::Mat>{Read("ref_crop.png"), f.alpha(kSelection)}, bgra);
             return bgra;
         }()},
        {"out_deep_selection.png", f.deep, deepCropExpected},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.out);
        const cv::Mat out = Read(e.out);
        ASSERT_EQ(out.type(), e.input.type()) << gimpLog;
        ASSERT_FALSE(e.crop.empty());
        EXPECT_TRUE(Same(out(kSelection).clone(), e.crop));
        cv::Mat outside = out.clone(), original = e.input.clone();
        outside(kSelection).setTo(0);
        original(kSelection).setTo(0);
        EXPECT_TRUE(Same(outside, original));
    }
}

TEST_F(Gimp3Bridge, FloatImageMovesByTheEightBitChange) {
    ASSERT_FALSE(deepExpected.empty());
    const cv::Mat out = Read("out_float.png");
    ASSERT_EQ(out.type(), deepExpected.type()) << gimpLog;
    // Through float and back the same rule holds, up to the rounding of the way back to 16 bits.
    EXPECT_LE(cv::norm(out, deepExpected, cv::NORM_INF), 1.0);
}

TEST_F(Gimp3Bridge, FailuresReachGimpAsMessages) {
    for (const char* text : {"Veltane filters RGB images only", "no display to show the dialog on!",
                             "Veltane cannot filter a layer group: choose a layer inside it",
                             "Veltane cannot filter this layer: its pixels are locked"})
        EXPECT_NE(gimpLog.find(text), std::string::npos) << text << "\n" << gimpLog;
    EXPECT_NE(missingLog.find("Veltane: cannot load the filter: "), std::string::npos)
        << missingLog;
}

}  // namespace
