// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli: naming and argument helpers, and the real binary run on real files.
#include "cli/cli_tool.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <png.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imageio/image_file.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
    std::string quoted(1, '\'');
    quoted.append(text).push_back('\'');
    return quoted;
}

// ---- helpers ----

struct NameCase {
    const char* input;
    const char* output;
    const char* params;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.input; }

class Naming : public testing::TestWithParam<NameCase> {};

TEST_P(Naming, InsertsBeforeTheLastDotOfTheFileName) {
    EXPECT_EQ(ResultFileName(GetParam().input), GetParam().output);
    EXPECT_EQ(ParamsFileName(GetParam().input), GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Naming,
    testing::Values(NameCase{"/img/photo.jpg", "/img/photo_rst.jpg", "/img/photo_params.txt"},
                    NameCase{"photo.final.tif", "photo.final_rst.tif", "photo.final_params.txt"},
                    NameCase{"/shots.2012/photo", "/shots.2012/photo_rst",
                             "/shots.2012/photo_params.txt"},
                    NameCase{"photo", "photo_rst", "photo_params.txt"},
                    NameCase{"dir/.hidden", "dir/.hidden_rst", "dir/.hidden_params.txt"}));

TEST(SettingList, TakesTheProgramsNames) {
    DenoiseSettings s;
    s.value = {80, 100, 30, 30, 30, 30, 0};
    std::string error;
    ASSERT_TRUE(
        ApplySettingList("Luminance=1,COLOR=2,overall=3,Shadows=4,highlights=5,"
                         "Remove Residue=6,enhancedetail=7",
                         s, error))
        << error;
    EXPECT_EQ(s.value, (std::array<int, 7>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(SettingList, AppliesNamedValues) {
    DenoiseSettings s;
    s.value = {80, 100, 30, 30, 30, 30, 0};
    std::string error;
    ASSERT_TRUE(ApplySettingList("lumaAmount=90,detailBoost=20", s, error)) << error;
    EXPECT_EQ(s.value, (std::array<int, 7>{90, 100, 30, 30, 30, 30, 20}));
    ASSERT_TRUE(ApplySettingList("residueRemoval=0,highlightStrength=100", s, error)) << error;
    EXPECT_EQ(s.value, (std::array<int, 7>{90, 100, 30, 30, 100, 0, 20}));
}

TEST(SettingList, RejectsBadItemsAndChangesNothing) {
    for (const char* bad :
         {"lumaAmount", "lumaAmount=", "lumaAmount=101", "lumaAmount=-1", "lumaAmount=5x", "luma=5",
          "lumaAmount=5,,detailBoost=1", "", "lumaAmount=99999999999999999999"}) {
        SCOPED_TRACE(bad);
        DenoiseSettings s;
        s.value = {1, 2, 3, 4, 5, 6, 7};
        std::string error;
        EXPECT_FALSE(ApplySettingList(bad, s, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(s.value, (std::array<int, 7>{1, 2, 3, 4, 5, 6, 7}));
    }
}

TEST(Presets, FoundByIndexOrUtf8Name) {
    PresetTable t;
    t.LoadBuiltIns();
    std::string error;
    EXPECT_EQ(FindPreset(t, "0", error), 0);
    EXPECT_EQ(FindPreset(t, "8", error), 8);
    EXPECT_EQ(FindPreset(t, "夜景降噪", error), 1);
    EXPECT_EQ(FindPreset(t, "Default", error), 0);
    EXPECT_EQ(FindPreset(t, "9", error), -1);
    EXPECT_EQ(FindPreset(t, "-1", error), -1);
    EXPECT_EQ(FindPreset(t, "no such preset", error), -1);
    EXPECT_FALSE(error.empty());
}

// ---- the binary ----

class CliRun : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veltane-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // A crop tall enough for two strips, small enough to be quick.
        const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"));
        ASSERT_FALSE(sample.empty());
        ASSERT_TRUE(cv::imwrite(Path("crop.png"), sample(cv::Rect(150, 20, 200, 300))));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Runs veltane-cli with the arguments (shell-quoted by the caller); returns the exit status.
    // A non-empty limit goes to the shell's ulimit first (e.g. "-v 600000").
    // `locale`: the messages locale the tool sees (names follow it); English unless told.
    int Run(const std::string& args, const std::string& limit = "",
            const std::string& locale = "C.UTF-8") {
        // The per-user preset library is looked for under XDG_DATA_HOME: keep it inside the test.
        const std::string command = (limit.empty() ? "" : "ulimit " + limit + "; ") +
                                    "LANGUAGE= LC_ALL=" + locale + " XDG_DATA_HOME='" +
                                    dir.string() + "' '" + VELTANE_CLI_PATH + "' " + args + " >'" +
                                    Path("stdout.txt") + "' 2>'" + Path("stderr.txt") + "'";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string Text(const std::string& name) {
        std::ifstream in(Path(name));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    cv::Mat Image(const std::string& name) {
        ImageMetadata m;
        cv::Mat image;
        EXPECT_TRUE(LoadImageFile(m, image, Path(name))) << name;
        return image;
    }

    fs::path dir;
};

// The threads set the speed, never the pixels: one result for any count, for a small image, odd
// sizes (one strip, a single row or column), a tall one and a 24 MP tiling.
TEST_F(CliRun, ThreadCountsGiveOneResult) {
    const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"));
    std::vector<std::pair<std::string, cv::Mat>> images = {
        {"small", sample},
        {"1x1", sample(cv::Rect(7, 9, 1, 1))},
        {"3x300", sample(cv::Rect(5, 0, 3, 300))},
        {"599x1", sample(cv::Rect(0, 9, 599, 1))},
        {"odd", sample(cv::Rect(1, 3, 333, 397))}};
    cv::Mat tall;
    cv::repeat(sample, 4, 1, tall);
    images.emplace_back("tall", tall(cv::Rect(0, 0, 301, 1599)));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    cv::Mat big;
    cv::repeat(sample, 10, 10, big);
    images.emplace_back("24MP", big(cv::Rect(0, 0, 6000, 4000)));
#endif
    for (const auto& [name, image] : images) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(cv::imwrite(Path(name + ".png"), image));
        std::string first;
        for (const int threads : {1, 2, 3, 7, 32}) {
            const std::string out = name + "_t" + std::to_string(threads) + ".png";
            ASSERT_EQ(Run("denoise -q --threads " + std::to_string(threads) + " " +
                          Quote(Path(name + ".png")) + " -o " + Quote(Path(out))),
                      0)
                << Text("stderr.txt");
            if (first.empty())
                first = out;
            else
                EXPECT_TRUE(Text(out) == Text(first)) << threads << " threads";
        }
    }
}

// --exact --threads N and --layout N (on any threads) are the program's engine on N threads:
// every reference filter result, byte for byte.
TEST_F(CliRun, ExactAndLayoutGiveTheReferenceStrips) {
    for (const char* name : {"astronaut", "chelsea", "coffee"}) {
        const std::string input = test::DataPath(std::string("samples/") + name + "_noisy.png");
        for (const bool boosted : {false, true}) {
            const std::string params =
                boosted
                    ? test::DataPath(std::string("vectors/curves/") + name +
                                     "_boost20_res45.params.txt")
                    : test::DataPath(std::string("vectors/estimate/") + name + "_noisy.params.txt");
            for (const int n : {1, 2}) {
                const std::string vector = test::DataPath(
                    std::string("vectors/filter/") + name +
                    (boosted ? "_boost20_res45_t" : "_est_t") + std::to_string(n) + ".png");
                SCOPED_TRACE(vector);
                const cv::Mat want = cv::imread(vector, cv::IMREAD_UNCHANGED);
                ASSERT_FALSE(want.empty());
                const std::string common =
                    " --params " + Quote(params) + " " + Quote(input) + " -o ";
                const std::string engineOnly = " --no-guided-chroma --no-dark-bias";
                for (const std::string& how :
                     {"--exact --threads " + std::to_string(n),
                      "--layout " + std::to_string(n) + " --threads " + std::to_string(3 - n) +
                          engineOnly,
                      "--layout " + std::to_string(n) + " --threads 7" + engineOnly}) {
                    SCOPED_TRACE(how);
                    fs::remove(Path("got.png"));
                    ASSERT_EQ(Run("denoise -q " + how + common + Quote(Path("got.png"))), 0)
                        << Text("stderr.txt");
                    const cv::Mat got = cv::imread(Path("got.png"), cv::IMREAD_UNCHANGED);
                    ASSERT_EQ(got.size(), want.size());
                    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
                }
            }
        }
    }
    EXPECT_EQ(Run("denoise -q --exact --layout 2 " + Quote(Path("crop.png"))), kExitUsage);
    EXPECT_EQ(Run("denoise -q --layout 33 " + Quote(Path("crop.png"))), kExitUsage);
    EXPECT_EQ(Run("estimate --exact " + Quote(Path("crop.png")) + " -o " + Quote(Path("e.txt"))),
              0);
}

// With no setting given, the file holds Auto's choice and the run adds the stages to both.
TEST_F(CliRun, ParameterFileGivesTheSameImageAsEstimation) {
    for (const std::string settings :
         {" --set shadowStrength=50,detailBoost=20 --preset 3", "", " --exact"}) {
        SCOPED_TRACE(settings);
        ASSERT_EQ(Run("estimate '" + Path("crop.png") + "' -o '" + Path("p.txt") + "'" + settings),
                  0)
            << Text("stderr.txt");
        ASSERT_EQ(Run("denoise --threads 2 '" + Path("crop.png") + "' -o '" + Path("auto.png") +
                      "'" + settings),
                  0)
            << Text("stderr.txt");
        const std::string exact = settings == " --exact" ? settings : "";
        ASSERT_EQ(Run("denoise --threads 2 --params '" + Path("p.txt") + "' '" + Path("crop.png") +
                      "' -o '" + Path("file.png") + "'" + exact),
                  0)
            << Text("stderr.txt");
        const cv::Mat a = Image("auto.png"), b = Image("file.png"), source = Image("crop.png");
        ASSERT_EQ(a.size(), source.size());
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
        EXPECT_GT(cv::norm(a, source, cv::NORM_L1), 0);  // it did denoise
        EXPECT_EQ(Text("stdout.txt"), Path("file.png") + "\n");
    }
}

// Auto's settings are chosen once the noise is measured, with --set on top; the parameter file
// estimate writes holds them, so it gives the very same image.
TEST_F(CliRun, AutoSettingsAreWhatItsParameterFileHolds) {
    const std::string image = Quote(Path("crop.png"));
    ASSERT_EQ(Run("estimate --preset auto --set detailBoost=9 " + image + " -o " +
                  Quote(Path("auto.txt"))),
              0)
        << Text("stderr.txt");
    std::ifstream file(Path("auto.txt"));
    double skipped;
    for (int i = 0; i < 21; ++i) file >> skipped;
    std::vector<int> chosen(7);
    for (int& v : chosen) file >> v;
    EXPECT_EQ(chosen[6], 9);
    EXPECT_NE(chosen, (std::vector<int>{80, 100, 30, 30, 30, 30, 9}));

    ASSERT_EQ(Run("denoise --threads 2 --preset ' AUTO ' --set detailBoost=9 " + image + " -o " +
                  Quote(Path("a.png"))),
              0)
        << Text("stderr.txt");
    ASSERT_EQ(Run("denoise --threads 2 --params " + Quote(Path("auto.txt")) + " " + image + " -o " +
                  Quote(Path("b.png"))),
              0)
        << Text("stderr.txt");
    EXPECT_EQ(cv::norm(Image("a.png"), Image("b.png"), cv::NORM_INF), 0);

    // A given profile leaves nothing to measure: refused before anything is written.
    EXPECT_EQ(Run("denoise --preset auto --params " + Quote(Path("auto.txt")) + " " + image +
                  " -o " + Quote(Path("c.png"))),
              1);
    EXPECT_NE(Text("stderr.txt").find("--params"), std::string::npos) << Text("stderr.txt");
    EXPECT_FALSE(fs::exists(Path("c.png")));
}

// The stages run unless --exact or --no-... leave them out, --guided-chroma and --dark-bias
// bring them back over --exact, and a region gets the whole staged run's pixels there.
TEST_F(CliRun, StagesRunByDefaultAndReachEveryRegion) {
    // A night picture: a noisy black sky beside noisy lower mid-tones, clipped at black.
    cv::Mat night(300, 320, CV_64FC3, cv::Scalar::all(2));
    night.colRange(160, 320).setTo(cv::Scalar::all(30));
    cv::Mat noise(night.size(), CV_64FC3);
    cv::RNG(5).fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::Mat night8;
    cv::Mat(night + noise).convertTo(night8, CV_8UC3);
    ASSERT_TRUE(cv::imwrite(Path("night.png"), night8));
    const auto sky = [](const cv::Mat& m) { return cv::mean(m(cv::Rect(8, 8, 140, 280)))[1]; };
    const std::string image = Quote(Path("night.png"));
    const auto run = [&](const std::string& options, const std::string& out) {
        EXPECT_EQ(
            Run("denoise -q --threads 2 " + options + " " + image + " -o " + Quote(Path(out))), 0)
            << options << ": " << Text("stderr.txt");
        return Image(out);
    };
    const cv::Mat plain = run("--preset auto --no-guided-chroma --no-dark-bias", "plain.png");
    const cv::Mat both = run("", "default.png");
    EXPECT_EQ(
        cv::norm(both, run("--preset auto --guided-chroma --dark-bias", "asked.png"), cv::NORM_INF),
        0);
    const cv::Mat chroma = run("--no-dark-bias", "chroma.png");
    const cv::Mat darks = run("--no-guided-chroma", "darks.png");
    EXPECT_GT(cv::norm(plain, chroma, cv::NORM_INF), 0);
    EXPECT_LT(sky(darks), sky(plain) - 1);
    EXPECT_LT(sky(both), sky(chroma) - 1);

    const cv::Mat exact = run("--exact", "exact.png");
    EXPECT_EQ(cv::norm(exact, run("--exact --preset 0", "first.png"), cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(exact, run("--exact --dark-bias", "exactdarks.png"), cv::NORM_INF), 0);

    // Across the chroma stage's bands of rows and its blocks of columns.
    for (const cv::Rect rect :
         {cv::Rect(0, 0, 8, 8), cv::Rect(151, 240, 33, 31), cv::Rect(0, 250, 320, 50)}) {
        const std::string crop = std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
                                 std::to_string(rect.width) + "," + std::to_string(rect.height);
        SCOPED_TRACE(crop);
        EXPECT_EQ(cv::norm(run("--crop " + crop, "region.png"), both(rect), cv::NORM_INF), 0);
    }
}

TEST_F(CliRun, CropWritesTheWholeRunsPixelsOfTheRegion) {
    ASSERT_EQ(
        Run("denoise -q --threads 2 '" + Path("crop.png") + "' -o '" + Path("whole.png") + "'"), 0)
        << Text("stderr.txt");
    // Across the seam of the two strips, touching the right edge.
    ASSERT_EQ(Run("denoise --threads 2 --crop 137,120,63,70 '" + Path("crop.png") + "' -o '" +
                  Path("region.png") + "'"),
              0)
        << Text("stderr.txt");
    const cv::Mat whole = Image("whole.png"), region = Image("region.png");
    ASSERT_EQ(region.size(), cv::Size(63, 70));
    EXPECT_EQ(cv::norm(region, whole(cv::Rect(137, 120, 63, 70)), cv::NORM_INF), 0);
    EXPECT_EQ(Text("stdout.txt"), Path("region.png") + "\n");
}

TEST_F(CliRun, CropErrorsNameTheProblemAndWriteNothing) {
    const std::string crop = Quote(Path("crop.png"));
    const struct {
        const char* crop;
        int status;
        const char* message;
    } cases[] = {
        {"''", 1, "is not X,Y,W,H"},
        {"1,2,3", 1, "is not X,Y,W,H"},
        {"1,2,3,4,5", 1, "is not X,Y,W,H"},
        {"a,2,3,4", 1, "is not X,Y,W,H"},
        {"-1,2,3,4", 1, "is not X,Y,W,H"},
        {"1,2,0,4", 1, "is not X,Y,W,H"},
        {"1,2,3,99999999999", 1, "is not X,Y,W,H"},
        {"150,0,51,10", 2, "outside the 200x300 image"},
        {"0,300,1,1", 2, "outside the 200x300 image"},
        {"2147483000,0,2000,1", 2, "outside the 200x300 image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crop);
        EXPECT_EQ(Run(std::string("denoise --crop ") + c.crop + " " + crop + " -o '" +
                      Path("out.png") + "'"),
                  c.status);
        EXPECT_NE(Text("stderr.txt").find(c.message), std::string::npos) << Text("stderr.txt");
        EXPECT_FALSE(fs::exists(Path("out.png")));
    }
}

TEST_F(CliRun, MissingInputFailsWithStatusTwoAndTheOthersAreDone) {
    fs::create_directory(Path("out"));
    EXPECT_EQ(Run("denoise -q '" + Path("missing.jpg") + "' '" + Path("crop.png") + "' -o '" +
                  Path("out") + "'"),
              2);
    EXPECT_NE(Text("stderr.txt").find("missing.jpg: cannot open"), std::string::npos)
        << Text("stderr.txt");
    EXPECT_TRUE(fs::exists(Path("out/crop_rst.png")));
    EXPECT_EQ(Text("stdout.txt"), "");  // quiet
}

// A file name can hold terminal controls. Messages show them escaped; so do the progress label
// and the list of files written when they go to a terminal.
TEST_F(CliRun, NamesWithTerminalControlsArePrintedEscaped) {
    // Retitles the terminal, rings, clears the screen (ESC and the one-byte C1 CSI), moves the
    // cursor home; and a byte that is not UTF-8.
    const std::string evil =
        "x\x1b]0;owned\x07\x1b[2J\xc2\x9b"
        "31m\r\x7f\xff";
    const std::string shown =
        "x\\033]0;owned\\007\\033[2J\\302\\233"
        "31m\\015\\177\\377";
    const std::string image = Path(evil + ".png");
    fs::copy_file(Path("crop.png"), image);
    const auto raw = [](const std::string& text) {
        return text.find_first_of("\x1b\x07\r\x7f\xff") != std::string::npos ||
               text.find("\xc2\x9b") != std::string::npos;
    };
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"denoise -q " + Quote(Path(evil + "missing.png")), 2},
        {"denoise -q --params " + Quote(Path(evil + ".txt")) + " " + Quote(image), 1},  // CLI11's
        {"denoise -q " + Quote(image) + " -o " + Quote(image), 1},
        {"denoise -q --crop 0,0,999,9 " + Quote(image) + " -o " + Quote(Path("o.png")), 2},
        {"estimate -q " + Quote(image) + " -o " + Quote(Path(evil + "/p.txt")), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), c.status);
        const std::string err = Text("stderr.txt");
        EXPECT_FALSE(raw(err)) << err;
        EXPECT_NE(err.find(shown), std::string::npos) << err;
    }

    // On a terminal (a pseudo-terminal from script(1)) the bar's own "erase to end of line" is
    // the only control sequence.
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
    std::ofstream(Path("run.sh")) << "XDG_DATA_HOME=" << Quote(dir.string()) << " exec "
                                  << Quote(VELTANE_CLI_PATH) << " denoise --threads 2 "
                                  << Quote(image) << " -o " << Quote(Path(evil + "_out.png"))
                                  << "\n";
    const std::string command = "script -qec 'sh " + Path("run.sh") + "' /dev/null </dev/null >" +
                                Quote(Path("terminal.txt"));
    ASSERT_EQ(std::system(command.c_str()), 0) << Text("terminal.txt");
    std::string screen = Text("terminal.txt");
    EXPECT_NE(screen.find("denoising " + shown + ".png"), std::string::npos) << screen;
    EXPECT_NE(screen.find(shown + "_out.png\r\n"), std::string::npos) << screen;
    for (std::size_t at; (at = screen.find("\x1b[K")) != std::string::npos;) screen.erase(at, 3);
    for (std::size_t at; (at = screen.find('\r')) != std::string::npos;) screen.erase(at, 1);
    EXPECT_FALSE(raw(screen)) << screen;
    EXPECT_TRUE(fs::exists(Path(evil + "_out.png")));
}

TEST_F(CliRun, UsageErrorsExitWithOne) {
    const std::string crop = Quote(Path("crop.png"));
    const std::string cases[] = {"",
                                 "denoise",
                                 "frobnicate " + crop,
                                 "denoise --bogus " + crop,
                                 "denoise --threads 0 " + crop,
                                 "denoise --quality 101 " + crop,
                                 "denoise --params /no/such/file " + crop,
                                 "denoise --set luma=3 " + crop,
                                 "denoise --preset 99 " + crop,
                                 "estimate " + crop + " " + crop};
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Run(args), 1);
        EXPECT_FALSE(Text("stderr.txt").empty());
    }
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(Text("stdout.txt").find("denoise"), std::string::npos);
    EXPECT_EQ(Run("--version"), 0);
}

TEST_F(CliRun, NeverWritesOverAnInput) {
    const auto before = fs::last_write_time(Path("crop.png"));
    EXPECT_EQ(Run("denoise '" + Path("crop.png") + "' -o '" + Path("crop.png") + "'"), 1);
    EXPECT_EQ(Run("denoise '" + Path("crop.png") + "' -o '" + dir.string() + "/./crop.png'"), 1);
    // crop_rst.png is both an input and the default output of crop.png.
    ASSERT_TRUE(fs::copy_file(Path("crop.png"), Path("crop_rst.png")));
    EXPECT_EQ(Run("denoise '" + Path("crop.png") + "' '" + Path("crop_rst.png") + "'"), 1);
    EXPECT_EQ(fs::last_write_time(Path("crop.png")), before);
    EXPECT_FALSE(fs::exists(Path("crop_rst_rst.png")));  // nothing was processed
}

TEST_F(CliRun, DefaultOutputKeepsTheMetadata) {
    fs::copy_file(test::DataPath("samples/coffee_noisy.jpg"), Path("coffee.jpg"));
    ASSERT_EQ(Run("denoise --quality 90 '" + Path("coffee.jpg") + "'"), 0) << Text("stderr.txt");
    ImageMetadata in, out;
    cv::Mat a, b;
    ASSERT_TRUE(LoadImageFile(in, a, Path("coffee.jpg")));
    ASSERT_TRUE(LoadImageFile(out, b, Path("coffee_rst.jpg")));
    EXPECT_EQ(b.size(), a.size());
    EXPECT_GT(out.itemCount, 0u);
    EXPECT_EQ(out.itemCount, in.itemCount);
}

// A pipe given as an image would block the tool for good: it is refused and the rest is done.
TEST_F(CliRun, PipeAsImageIsRefusedAndTheOthersAreDone) {
    ASSERT_EQ(::mkfifo(Path("pipe.png").c_str(), 0600), 0);
    fs::create_directory(Path("out"));
    const std::string command = "timeout 60 '" + std::string(VELTANE_CLI_PATH) + "' denoise -q '" +
                                Path("pipe.png") + "' '" + Path("crop.png") + "' -o '" +
                                Path("out") + "' 2>'" + Path("stderr.txt") + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2) << Text("stderr.txt");
    EXPECT_NE(Text("stderr.txt").find("pipe.png: not a regular file (a named pipe)"),
              std::string::npos)
        << Text("stderr.txt");
    EXPECT_TRUE(fs::exists(Path("out/crop_rst.png")));
}

TEST_F(CliRun, MetadataTheOutputCannotHoldIsNamed) {
    fs::copy_file(test::DataPath("samples/coffee_noisy.jpg"), Path("coffee.jpg"));
    ASSERT_EQ(Run("denoise '" + Path("coffee.jpg") + "' -o '" + Path("coffee.bmp") + "'"), 0)
        << Text("stderr.txt");
    const std::string err = Text("stderr.txt");
    EXPECT_NE(err.find("coffee.bmp: Exif"), std::string::npos) << err;
    EXPECT_NE(err.find("BMP files cannot hold metadata"), std::string::npos) << err;
}

// Under an address-space limit the run is all or nothing: exit 2 with no output file, or exit
// 0 with the same image as without a limit. Never an abort, a hang or a partial image.
TEST_F(CliRun, LittleMemoryGivesTheWholeResultOrNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"));
    cv::Mat big;
    cv::repeat(sample, 4, 4, big);
    ASSERT_TRUE(cv::imwrite(Path("big.bmp"), big));
    // Two threads, and every processor of this machine: thread starts fail there too.
    for (const std::string threads : {"--threads 2 ", ""}) {
        SCOPED_TRACE(threads.empty() ? "all processors" : threads);
        const std::string common = "denoise -q " + threads + Quote(Path("big.bmp")) + " -o ";
        ASSERT_EQ(Run(common + Quote(Path("want.bmp"))), 0) << Text("stderr.txt");
        const cv::Mat want = cv::imread(Path("want.bmp"));
        int failures = 0;
        for (int mb :
             {60, 80, 100, 120, 160, 230, 250, 270, 300, 340, 380, 420, 460, 500, 600, 900}) {
            SCOPED_TRACE(::testing::Message() << mb << " MB");
            fs::remove(Path("got.bmp"));
            const int status =
                Run(common + Quote(Path("got.bmp")), "-v " + std::to_string(mb * 1024));
            if (status == 2) {
                ++failures;
                EXPECT_FALSE(fs::exists(Path("got.bmp")));
                EXPECT_FALSE(Text("stderr.txt").empty());
            } else {
                ASSERT_EQ(status, 0) << Text("stderr.txt");
                const cv::Mat got = cv::imread(Path("got.bmp"));
                ASSERT_EQ(got.size(), want.size());
                EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
            }
        }
        // The table does reach the limits that fail (with two threads: one processor's single
        // thread may fit under every limit of the table).
        if (!threads.empty()) {
            EXPECT_GT(failures, 0);
        }
    }
}

TEST_F(CliRun, PresetsAreListedInTheUsersLanguage) {
    ASSERT_EQ(Run("presets", "", "zh_CN.UTF-8"), 0);
    const std::string text = Text("stdout.txt");
    EXPECT_EQ(text.rfind("0\t默认\t80 100 30 30 30 30 0\n", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    for (const char* locale : {"C", "POSIX", "C.UTF-8", "de_DE.UTF-8"}) {
        ASSERT_EQ(Run("presets", "", locale), 0);
        EXPECT_EQ(Text("stdout.txt").rfind("0\tDefault\t80 100 30 30 30 30 0\n", 0), 0u)
            << locale << ": " << Text("stdout.txt");
    }
    // Either language's name, and the program's setting names, are taken.
    for (const char* preset : {"Default", "default", "默认"}) {
        ASSERT_EQ(Run("estimate --preset '" + std::string(preset) +
                      "' --set 'Overall=41,remove residue=7,EnhanceDetail=3' '" + Path("crop.png") +
                      "' -o '" + Path("named.txt") + "'"),
                  0)
            << preset << ": " << Text("stderr.txt");
        std::ifstream named(Path("named.txt"));
        double skipped;
        for (int i = 0; i < 21; ++i) named >> skipped;
        int values[7];
        for (int& v : values) named >> v;
        EXPECT_EQ(std::vector<int>(values, values + 7),
                  (std::vector<int>{80, 100, 41, 30, 30, 7, 3}))
            << preset;
    }

    // The user's library replaces the built-ins, and its presets can be chosen by name.
    fs::create_directories(dir / "Veltane");
    std::ofstream(dir / "Veltane" / "myPresets.vtp") << "Mine\r\n50 60 30 30 30 30 5 0 0 0 \r\n";
    ASSERT_EQ(Run("presets"), 0);
    EXPECT_EQ(Text("stdout.txt"), "0\tMine\t50 60 30 30 30 30 5\n");
    EXPECT_EQ(Run("estimate --preset Mine '" + Path("crop.png") + "'"), 0) << Text("stderr.txt");
    std::ifstream params(Path("crop_params.txt"));
    double skip;
    for (int i = 0; i < 21; ++i) params >> skip;
    int settings[7];
    for (int& v : settings) params >> v;
    EXPECT_EQ(settings[0], 50);
    EXPECT_EQ(settings[6], 5);
}

// ---- files under faults ----

class CliFiles : public CliRun {
protected:
    // Runs `before | veltane-cli args` (before may be empty); a hang ends after 60 s with status 124.
    int RunPiped(const std::string& before, const std::string& args) {
        const std::string command = (before.empty() ? "" : before + " | ") +
                                    "XDG_DATA_HOME=" + Quote(dir.string()) + " timeout 60 " +
                                    Quote(VELTANE_CLI_PATH) + " " + args + " >" +
                                    Quote(Path("stdout.txt")) + " 2>" + Quote(Path("stderr.txt"));
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    // The estimated parameter file of crop.png, as text.
    std::string Estimated() {
        EXPECT_EQ(Run("estimate " + Quote(Path("crop.png")) + " -o " + Quote(Path("p.txt"))), 0)
            << Text("stderr.txt");
        return Text("p.txt");
    }
};

// A device node given as output is written through, never replaced by a regular file.
TEST_F(CliFiles, DeviceOutputIsWrittenThroughNotReplaced) {
    const std::string null =
        Path("null");  // a copy of /dev/null, so that a fault replaces only the copy
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod needs root";
    for (const std::string& command :
         {"denoise --threads 2 " + Quote(Path("crop.png")) + " -o " + Quote(null),
          "estimate " + Quote(Path("crop.png")) + " -o " + Quote(null)}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(RunPiped("", command), 0) << Text("stderr.txt");
        EXPECT_EQ(fs::status(null).type(), fs::file_type::character);
    }
}

TEST_F(CliFiles, ParameterFileMustHoldExactlyItsValues) {
    const std::string good = Estimated();
    auto withToken = [&](int line, const std::string& token) {  // replaces the line's first token
        std::size_t at = 0;
        for (int l = 1; l < line; ++l) at = good.find('\n', at) + 1;
        return good.substr(0, at) + token + good.substr(good.find_first_of(" \n", at));
    };
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"real threshold", withToken(4, "144.5"),
         "line 4, \"144.5\": value 18 of 1052 must be a whole number"},
        {"whole real setting", withToken(5, "119.0"),
         "line 5, \"119.0\": value 22 of 1052 must be a whole number"},
        {"NUL byte", withToken(6, std::string("0.5\0", 4) + "7"),
         "line 6, \"0.5\\0007\": value 29 of 1052 must be a number"},  // NUL shown escaped
        {"one value more", good + "1\n", "line 10, \"1\": more than 1052 values"},
        {"short", good.substr(0, good.rfind(' ')), "the file ends after 1051 of 1052 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(Path("bad.txt"), std::ios::binary) << c.text;
        EXPECT_EQ(RunPiped("", "denoise --params " + Quote(Path("bad.txt")) + " " +
                                   Quote(Path("crop.png")) + " -o " + Quote(Path("bad.png"))),
                  1);
        EXPECT_NE(Text("stderr.txt").find("not a parameter file: " + c.message), std::string::npos)
            << Text("stderr.txt");
        EXPECT_FALSE(fs::exists(Path("bad.png")));
    }
}

TEST_F(CliFiles, ParameterFileFromAPipeIsReadOnce) {
    Estimated();
    const std::string tail = " " + Quote(Path("crop.png")) + " --threads 2 -o ";
    ASSERT_EQ(
        RunPiped("", "denoise --params " + Quote(Path("p.txt")) + tail + Quote(Path("file.png"))),
        0)
        << Text("stderr.txt");
    ASSERT_EQ(RunPiped("cat " + Quote(Path("p.txt")),
                       "denoise --params /dev/stdin" + tail + Quote(Path("pipe.png"))),
              0)
        << Text("stderr.txt");
    const cv::Mat a = Image("file.png"), b = Image("pipe.png");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

// Every file a run reads (image, parameter file, preset library, given or found) is refused as
// its output however the output names it: nothing is written and the file is left as it was.
TEST_F(CliFiles, OutputNamingAFileTheRunReadsIsRefused) {
    Estimated();
    const std::string mine = "Mine\r\n50 60 30 30 30 30 5 0 0 0 \r\n";
    std::ofstream(Path("lib.vtp")) << mine;
    fs::create_directories(dir / "Veltane");
    std::ofstream(dir / "Veltane" / "myPresets.vtp") << mine;  // read when no library is given
    fs::create_directory(Path("sub"));
    const std::string image = " " + Quote(Path("crop.png")) + " -o ";
    const std::string library = "--preset-library " + Quote(Path("lib.vtp"));
    const struct {
        std::string file, run;
    } reads[] = {
        {"p.txt", "denoise --params " + Quote(Path("p.txt")) + image},
        {"lib.vtp", library + " denoise" + image},
        {"lib.vtp", library + " estimate" + image},
        {"Veltane/myPresets.vtp", "denoise --params " + Quote(Path("p.txt")) + image},
        {"Veltane/myPresets.vtp", "estimate" + image},
        {"crop.png", "estimate" + image},
        {"crop.png", "denoise --params " + Quote(Path("p.txt")) + image},
    };
    for (const auto& read : reads) {
        const std::string before = Text(read.file);
        fs::create_symlink(Path(read.file), Path("link"));
        fs::create_hard_link(Path(read.file), Path("hard"));
        for (const std::string& output :
             {Path(read.file), dir.string() + "/./" + read.file, Path("sub/../" + read.file),
              Path("link"), Path("hard")}) {
            SCOPED_TRACE(read.run + output);
            EXPECT_EQ(Run("-q " + read.run + Quote(output)), 1);
            EXPECT_NE(Text("stderr.txt").find(": refusing to overwrite "), std::string::npos)
                << Text("stderr.txt");
            EXPECT_EQ(Text(read.file), before);
        }
        fs::remove(Path("link"));
        fs::remove(Path("hard"));
    }
    EXPECT_FALSE(fs::exists(Path("crop_rst.png")));
}

// Big-endian (PNG) or little-endian (TIFF) bytes of an integer.
std::string Bytes(std::uint32_t v, int count, bool big) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>(v >> (8 * (big ? count - 1 - i : i)));
    return out;
}

std::string PngChunk(const std::string& type, const std::string& data, bool damaged = false) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char b : type + data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return Bytes(static_cast<std::uint32_t>(data.size()), 4, true) + type + data +
           Bytes(~crc ^ (damaged ? 1u : 0u), 4, true);
}

// Files the image libraries warn about (damaged or invalid ancillary PNG chunks, junk before a
// JPEG's end, a TIFF tag libtiff does not know), read with OpenCV asked to log everything:
// stderr holds the tool's own lines and nothing else.
TEST_F(CliFiles, LibraryWarningsStayOffStderr) {
    const cv::Mat small = cv::imread(Path("crop.png"))(cv::Rect(0, 0, 64, 48)).clone();
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".png", small, encoded));
    std::string png(encoded.begin(), encoded.end());
    png.insert(33, PngChunk("tEXt", std::string("Comment\0damaged", 15), true) +
                       PngChunk("sRGB", "\x07"));  // after the header chunk; no such intent
    ASSERT_TRUE(cv::imencode(".jpg", small, encoded));
    std::string jpeg(encoded.begin(), encoded.end());
    jpeg.insert(jpeg.size() - 2, std::string(16, '\x55'));

    // 64 x 48 RGB, uncompressed, one strip; tags in order, the last one private and unknown.
    std::string tiff = "II*" + std::string(1, '\0') + Bytes(8, 4, false);
    const std::uint32_t entries = 10, bits = 8 + 2 + entries * 12 + 4, pixels = bits + 6;
    const std::uint32_t tags[entries][3] = {
        {256, 3, 64},     {257, 3, 48}, {258, 3, bits}, {259, 3, 1},           {262, 3, 2},
        {273, 4, pixels}, {277, 3, 3},  {278, 3, 48},   {279, 4, 64 * 48 * 3}, {65000, 3, 7}};
    tiff += Bytes(entries, 2, false);
    for (const auto& [tag, type, value] : tags)
        tiff += Bytes(tag, 2, false) + Bytes(type, 2, false) + Bytes(tag == 258 ? 3 : 1, 4, false) +
                Bytes(value, 4, false);
    tiff += Bytes(0, 4, false) + Bytes(8, 2, false) + Bytes(8, 2, false) + Bytes(8, 2, false);
    cv::Mat rgb;
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    tiff.append(reinterpret_cast<const char*>(rgb.data), rgb.total() * 3);

    ::setenv("OPENCV_LOG_LEVEL", "VERBOSE", 1);
    ::setenv("OPENCV_DUMP_ERRORS", "1", 1);
    for (const auto& [name, bytes] :
         {std::pair{"warn.png", png}, std::pair{"warn.jpg", jpeg}, std::pair{"warn.tif", tiff}}) {
        SCOPED_TRACE(name);
        std::ofstream(Path(name), std::ios::binary) << bytes;
        ASSERT_EQ(Run("denoise --threads 2 " + Quote(Path(name)) + " -o " + Quote(Path("out.png"))),
                  0)
            << Text("stderr.txt");
        EXPECT_EQ(Image("out.png").size(), small.size());
        std::istringstream lines(Text("stderr.txt"));
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("veltane-cli: ", 0), 0u) << line;
    }
    ::unsetenv("OPENCV_LOG_LEVEL");
    ::unsetenv("OPENCV_DUMP_ERRORS");
}

TEST_F(CliFiles, EndlessAndBlockingInputsAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::string image = " " + Quote(Path("crop.png")) + " -o " + Quote(Path("out.png"));
    const Case cases[] = {
        {"denoise --params /dev/zero" + image, 1,
         "cannot read the parameter file: a device, not a file"},
        {"denoise --params " + Quote(Path("fifo")) + image, 1,
         "not a parameter file: the file ends after 0 of 1052"},
        {"--preset-library " + Quote(Path("fifo")) + " presets", 0,
         "cannot read the preset library (a pipe (FIFO), not a regular file)"},
        {"--preset-library /dev/zero presets", 0,
         "cannot read the preset library (a device, not a file)"},
        {"--preset-library " + Quote(Path("large.vtp")) + " presets", 0,
         "cannot read the preset library (too large: 20971520 bytes, at most 16777216 expected)"},
    };
    { std::ofstream large(Path("large.vtp"), std::ios::binary); }
    fs::resize_file(Path("large.vtp"), 20u << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunPiped("", c.args), c.status);
        EXPECT_NE(Text("stderr.txt").find(c.message), std::string::npos) << Text("stderr.txt");
    }
    EXPECT_EQ(fs::status(Path("fifo")).type(), fs::file_type::fifo);
}

// ---- 16-bit images ----

// Smooth 16-bit gradients with camera-like noise (stronger in the shadows); alpha a ramp of its own.
cv::Mat DeepNoisyGradient(int channels) {
    cv::Mat deep(96, 128, CV_16UC(channels));
    cv::RNG rng(20261215);
    for (int y = 0; y < deep.rows; ++y)
        for (int x = 0; x < deep.cols; ++x)
            for (int c = 0; c < channels; ++c) {
                const double clean =
                    c == 3 ? 1000.0 + x * 500 : 6000.0 + x * 300 + y * 150 + c * 9000;
                const double noise = c == 3 ? 0 : rng.gaussian(400 + 0.01 * (65535 - clean));
                deep.ptr<std::uint16_t>(y)[x * channels + c] =
                    cv::saturate_cast<std::uint16_t>(clean + noise);
            }
    return deep;
}

// The 8-bit image the engine is to see: each colour sample v becomes (v + 128) / 257.
cv::Mat EngineView(const cv::Mat& deep) {
    cv::Mat view(deep.size(), CV_8UC3);
    for (int y = 0; y < deep.rows; ++y)
        for (int x = 0; x < deep.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                const int v = deep.ptr<std::uint16_t>(y)[x * deep.channels() + c];
                view.ptr<uchar>(y)[x * 3 + c] = static_cast<uchar>((v + 128) / 257);
            }
    return view;
}

struct DeepCliCase {
    const char* ext;
    int channels;
};

void PrintTo(const DeepCliCase& c, std::ostream* os) { *os << c.ext << c.channels; }

class CliDeep : public CliRun, public testing::WithParamInterface<DeepCliCase> {};

TEST_P(CliDeep, SixteenBitsCarryTheEngineChangeToTheBit) {
    const auto [ext, channels] = GetParam();
    const cv::Mat deep = DeepNoisyGradient(channels);
    ImageMetadata tagged;
    cv::Mat unused;
    ASSERT_TRUE(LoadImageFile(tagged, unused, test::DataPath("samples/coffee_noisy.jpg")));
    const std::string in16 = Path(std::string("in16.") + ext),
                      out16 = Path(std::string("out16.") + ext);
    Failure why;
    ASSERT_TRUE(SaveDeepImageFile(tagged, deep, in16, &why)) << why.text;
    ASSERT_TRUE(cv::imwrite(Path("in8.png"), EngineView(deep)));

    // The estimator measures the engine's 8-bit view.
    ASSERT_EQ(Run("estimate '" + in16 + "' -o '" + Path("p16.txt") + "'"), 0) << Text("stderr.txt");
    ASSERT_EQ(Run("estimate '" + Path("in8.png") + "' -o '" + Path("p8.txt") + "'"), 0)
        << Text("stderr.txt");
    EXPECT_EQ(Text("p16.txt"), Text("p8.txt"));

    ASSERT_EQ(Run("denoise --threads 2 '" + in16 + "' -o '" + out16 + "'"), 0)
        << Text("stderr.txt");
    EXPECT_EQ(Text("stderr.txt").find("cannot hold"), std::string::npos) << Text("stderr.txt");
    ASSERT_EQ(Run("denoise --threads 2 '" + Path("in8.png") + "' -o '" + Path("out8.png") + "'"),
              0);
    const cv::Mat v8 = EngineView(deep), r8 = cv::imread(Path("out8.png"));
    ImageMetadata written;
    cv::Mat result;
    ASSERT_TRUE(LoadDeepImageFile(written, result,
                                  out16));  // rows as stored, whatever the orientation tag says
    ASSERT_EQ(result.type(), deep.type());
    ASSERT_EQ(r8.size(), deep.size());
    ASSERT_GT(cv::norm(r8, v8, cv::NORM_L1), 0);  // the engine did change the image
    for (int y = 0; y < deep.rows; ++y)
        for (int x = 0; x < deep.cols; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = deep.ptr<std::uint16_t>(y)[x * channels + c];
                const int change =
                    c == 3 ? 0 : r8.ptr<uchar>(y)[x * 3 + c] - v8.ptr<uchar>(y)[x * 3 + c];
                ASSERT_EQ(result.ptr<std::uint16_t>(y)[x * channels + c],
                          std::clamp(v + 257 * change, 0, 65535))
                    << "x " << x << " y " << y << " channel " << c;
            }

    ImageMetadata input;
    ASSERT_TRUE(LoadDeepImageFile(input, unused, in16));
    EXPECT_GT(input.itemCount, 0u);
    EXPECT_EQ(written.itemCount, input.itemCount);
}

INSTANTIATE_TEST_SUITE_P(Formats, CliDeep,
                         testing::Values(DeepCliCase{"png", 3}, DeepCliCase{"png", 4},
                                         DeepCliCase{"tif", 3}, DeepCliCase{"tif", 4}));

TEST_F(CliRun, SixteenBitsToJpegWriteTheEightBitResultWithANotice) {
    const cv::Mat deep = DeepNoisyGradient(4);
    ASSERT_TRUE(SaveDeepImageFile(ImageMetadata{}, deep, Path("in16.png")));
    ASSERT_TRUE(cv::imwrite(Path("in8.png"), EngineView(deep)));
    ASSERT_EQ(Run("denoise --threads 2 '" + Path("in8.png") + "' -o '" + Path("out8.jpg") + "'"),
              0);
    ASSERT_EQ(Text("stderr.txt"), "");
    ASSERT_EQ(Run("denoise --threads 2 '" + Path("in16.png") + "' -o '" + Path("out16.jpg") + "'"),
              0);
    EXPECT_EQ(Text("stderr.txt"),
              "veltane-cli: " + Path("out16.jpg") +
                  ": JPEG cannot hold 16 bits per sample; the 8-bit result is written\n"
                  "veltane-cli: " +
                  Path("out16.jpg") + ": transparency left out: JPEG files cannot hold it\n");
    EXPECT_EQ(Text("out16.jpg"), Text("out8.jpg"));
}

// A 16-bit grey+alpha PNG, a layout OpenCV cannot write.
bool WriteGreyAlpha16Png(const std::string& path, const cv::Mat& greyAlpha) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, greyAlpha.cols, greyAlpha.rows, 16, PNG_COLOR_TYPE_GRAY_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_swap(png);
    for (int y = 0; y < greyAlpha.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(greyAlpha.ptr<png_byte>(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Alpha is carried unchanged around the engine, which filters the colour; a format without alpha
// gets the colour and a notice.
TEST_F(CliRun, AlphaIsKeptWhereTheOutputHoldsIt) {
    cv::Mat colour = cv::imread(test::DataPath("samples/coffee_noisy.png"))(cv::Rect(0, 0, 96, 80));
    cv::Mat alpha(colour.rows, colour.cols, CV_8UC1);
    for (int y = 0; y < alpha.rows; ++y)
        for (int x = 0; x < alpha.cols; ++x) alpha.at<uchar>(y, x) = static_cast<uchar>(x * 2 + y);
    cv::Mat bgra, grey16a(colour.rows, colour.cols, CV_16UC2);
    cv::merge(std::vector<cv::Mat>{colour, alpha}, bgra);
    for (int y = 0; y < alpha.rows; ++y)
        for (int x = 0; x < alpha.cols; ++x)
            grey16a.at<cv::Vec2w>(y, x) = {
                static_cast<std::uint16_t>(colour.at<cv::Vec3b>(y, x)[1] * 257),
                static_cast<std::uint16_t>(alpha.at<uchar>(y, x) * 257)};
    ASSERT_TRUE(cv::imwrite(Path("rgba.png"), bgra));
    ASSERT_TRUE(cv::imwrite(Path("plain.png"), colour));
    ASSERT_TRUE(WriteGreyAlpha16Png(Path("greya16.png"), grey16a));
    ASSERT_EQ(
        Run("denoise --threads 2 '" + Path("plain.png") + "' -o '" + Path("plain_out.png") + "'"),
        0);
    const cv::Mat plainResult = cv::imread(Path("plain_out.png"));
    for (const char* out : {"rgba_out.png", "rgba_out.tif", "rgba_out.webp"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(Run("denoise --threads 2 '" + Path("rgba.png") + "' -o '" + Path(out) + "'"), 0)
            << Text("stderr.txt");
        EXPECT_EQ(Text("stderr.txt"), "");
        ImageMetadata m;
        cv::Mat written;
        ASSERT_TRUE(LoadDeepImageFile(m, written, Path(out)));
        ASSERT_EQ(written.type(), CV_8UC4);
        cv::Mat writtenAlpha, writtenColour;
        cv::extractChannel(written, writtenAlpha, 3);
        cv::cvtColor(written, writtenColour, cv::COLOR_BGRA2BGR);
        if (std::string(out).find("webp") == std::string::npos) {
            EXPECT_EQ(cv::norm(writtenAlpha, alpha, cv::NORM_INF), 0);
            EXPECT_EQ(cv::norm(writtenColour, plainResult, cv::NORM_INF), 0);
        }
    }
    ASSERT_EQ(Run("denoise --threads 2 '" + Path("greya16.png") + "' -o '" + Path("ga.png") + "'"),
              0);
    EXPECT_EQ(cv::imread(Path("ga.png"), cv::IMREAD_UNCHANGED).channels(), 4);
    ASSERT_EQ(Run("denoise --threads 2 '" + Path("rgba.png") + "' -o '" + Path("rgba.jpg") + "'"),
              0);
    EXPECT_EQ(Text("stderr.txt"), "veltane-cli: " + Path("rgba.jpg") +
                                      ": transparency left out: JPEG files cannot hold it\n");
}

TEST_F(CliRun, SixteenBitGreyIsDenoisedAsEightBitColour) {
    cv::Mat grey(96, 128, CV_16UC1);
    cv::RNG rng(7);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<std::uint16_t>(y, x) =
                cv::saturate_cast<std::uint16_t>(9000 + x * 350 + rng.gaussian(600));
    ASSERT_TRUE(cv::imwrite(Path("grey16.png"), grey));
    ImageMetadata m;
    cv::Mat asToday;
    ASSERT_TRUE(LoadImageFile(m, asToday, Path("grey16.png")));
    ASSERT_TRUE(cv::imwrite(Path("grey8.png"), asToday));
    ASSERT_EQ(Run("denoise --threads 2 '" + Path("grey16.png") + "' -o '" + Path("a.png") + "'"),
              0);
    EXPECT_EQ(Text("stderr.txt"), "");
    ASSERT_EQ(Run("denoise --threads 2 '" + Path("grey8.png") + "' -o '" + Path("b.png") + "'"), 0);
    const cv::Mat a = cv::imread(Path("a.png"), cv::IMREAD_UNCHANGED),
                  b = cv::imread(Path("b.png"));
    ASSERT_EQ(a.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

// ---- a day's folder: lists, jobs, output folders, resuming ----

class CliFolder : public CliFiles {
protected:
    void SetUp() override {
        CliFiles::SetUp();
        // Four small photographs, 300 rows for two strips at two threads.
        const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"));
        for (int i = 0; i < 4; ++i) {
            images.push_back(Path("p" + std::to_string(i) + ".png"));
            ASSERT_TRUE(cv::imwrite(images.back(), sample(cv::Rect(60 * i, 50, 180, 300))));
        }
    }
    std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> images;
};

// --jobs 2 within 2 threads gives each file one thread: the bytes of --threads 1, file by file,
// however the files are named (list file, standard input, arguments).
TEST_F(CliFolder, ListsAndJobsWriteWhatOneAtATimeWrites) {
    for (std::size_t i = 0; i < images.size(); ++i)
        ASSERT_EQ(
            Run("denoise -q --threads 1 " + Quote(images[i]) + " -o " + Quote(Path("one/")) + ""),
            0)
            << Text("stderr.txt");
    std::ofstream(Path("list.txt")) << images[0] << "\n\n"
                                    << images[1] << "\n"
                                    << images[2] << "\n";
    ASSERT_EQ(RunPiped("printf '%s\\n' " + Quote(images[3]),
                       "denoise -q --jobs 2 --threads 2 --files-from " + Quote(Path("list.txt")) +
                           " -o " + Quote(Path("jobs/new/"))),
              0)
        << Text("stderr.txt");
    ASSERT_EQ(
        RunPiped("printf '%s\\n' " + Quote(images[3]),
                 "denoise -q --jobs 2 --threads 2 --files-from - -o " + Quote(Path("jobs/new/"))),
        0)
        << Text("stderr.txt");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "p" + std::to_string(i) + "_rst.png";
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(Path("one/" + name)));
        EXPECT_EQ(Bytes(Path("jobs/new/" + name)), Bytes(Path("one/" + name)));
    }
    // The strips follow the image, not the threads; --exact makes them follow the threads.
    ASSERT_EQ(Run("denoise -q --threads 2 " + Quote(images[0]) + " -o " + Quote(Path("two.png"))),
              0);
    EXPECT_EQ(Bytes(Path("two.png")), Bytes(Path("one/p0_rst.png")));
    ASSERT_EQ(Run("denoise -q --exact --threads 2 " + Quote(images[0]) + " -o " +
                  Quote(Path("exact2.png"))),
              0);
    ASSERT_EQ(Run("denoise -q --exact --threads 1 " + Quote(images[0]) + " -o " +
                  Quote(Path("exact1.png"))),
              0);
    EXPECT_NE(Bytes(Path("exact2.png")), Bytes(Path("exact1.png")));
}

TEST_F(CliFolder, OutputFolderIsMadeOnlyWhenNamedWithASlash) {
    const std::string two = Quote(images[0]) + " " + Quote(images[1]);
    EXPECT_EQ(Run("denoise -q " + two + " -o " + Quote(Path("missing"))), 1);
    EXPECT_NE(Text("stderr.txt").find("must name a folder"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("missing")));
    // A bad run makes no folder either.
    EXPECT_EQ(Run("denoise -q --set luma=1 " + two + " -o " + Quote(Path("made/"))), 1);
    EXPECT_FALSE(fs::exists(Path("made")));
    EXPECT_EQ(Run("denoise -q " + two + " -o " + Quote(Path("made/deeper/"))), 0)
        << Text("stderr.txt");
    EXPECT_TRUE(fs::exists(Path("made/deeper/p0_rst.png")));
    EXPECT_TRUE(fs::exists(Path("made/deeper/p1_rst.png")));
    // One image to a new folder too.
    EXPECT_EQ(Run("denoise -q " + Quote(images[2]) + " -o " + Quote(Path("single/"))), 0);
    EXPECT_TRUE(fs::exists(Path("single/p2_rst.png")));
    // A list that names nothing is a usage error.
    std::ofstream(Path("empty.txt")) << "\n";
    EXPECT_EQ(Run("denoise --files-from " + Quote(Path("empty.txt"))), 1);
    EXPECT_NE(Text("stderr.txt").find("the list is empty"), std::string::npos);
    EXPECT_EQ(Run("denoise --files-from " + Quote(Path("no-such-list.txt"))), 1);
}

TEST_F(CliFolder, SkipExistingResumesAndSaysSo) {
    fs::create_directory(Path("out"));
    // A finished result of an earlier run, with other settings so that keeping it shows.
    ASSERT_EQ(Run("denoise -q --set lumaAmount=0 " + Quote(images[1]) + " -o " +
                  Quote(Path("out/p1_rst.png"))),
              0);
    const std::string earlier = Bytes(Path("out/p1_rst.png"));
    const std::string all = Quote(images[0]) + " " + Quote(images[1]) + " " + Quote(images[2]);
    ASSERT_EQ(Run("denoise --skip-existing --jobs 2 " + all + " -o " + Quote(Path("out"))), 0)
        << Text("stderr.txt");
    EXPECT_EQ(Bytes(Path("out/p1_rst.png")), earlier);
    EXPECT_NE(Text("stderr.txt").find("p1_rst.png: exists; skipped"), std::string::npos)
        << Text("stderr.txt");
    EXPECT_TRUE(fs::exists(Path("out/p0_rst.png")));
    EXPECT_TRUE(fs::exists(Path("out/p2_rst.png")));
    ASSERT_EQ(Run("denoise -q --skip-existing " + all + " -o " + Quote(Path("out"))), 0);
    EXPECT_EQ(Text("stderr.txt"), "");
    EXPECT_EQ(Text("stdout.txt"), "");
    // Without it the run replaces what is there.
    ASSERT_EQ(Run("denoise -q " + Quote(images[1]) + " -o " + Quote(Path("out"))), 0);
    EXPECT_NE(Bytes(Path("out/p1_rst.png")), earlier);
}

// Only a finished result is kept: what another tool left empty, cut short (even by its last
// byte, which some decoders never miss) or of another size is written again, with a word, in
// every format written.
TEST_F(CliFolder, SkipExistingRedoesWhatIsNotAFinishedResult) {
    const std::string input = Quote(images[0]);
    for (const char* suffix : {"jpg", "png", "tif", "bmp", "gif", "webp", "avif"}) {
        SCOPED_TRACE(suffix);
        const auto name = [&](const char* stem) { return Path(stem + std::string(".") + suffix); };
        ASSERT_EQ(Run("denoise -q " + input + " -o " + Quote(name("fresh"))), 0)
            << Text("stderr.txt");
        const std::string fresh = Bytes(name("fresh"));
        ASSERT_EQ(Run("denoise -q --set lumaAmount=0 " + input + " -o " + Quote(name("kept"))), 0);
        const std::string kept = Bytes(name("kept"));
        ASSERT_EQ(Run("denoise -q --crop 0,0,100,120 " + input + " -o " + Quote(name("small"))), 0);
        ASSERT_EQ(Run("denoise -q --skip-existing " + input + " -o " + Quote(name("kept"))), 0);
        EXPECT_EQ(Bytes(name("kept")), kept);
        EXPECT_EQ(Text("stderr.txt"), "");
        const std::pair<const char*, std::string> broken[] = {
            {"empty", ""},
            {"half", fresh.substr(0, fresh.size() / 2)},
            {"without its last byte", fresh.substr(0, fresh.size() - 1)},
            {"without its last 2 bytes", fresh.substr(0, fresh.size() - 2)},
            {"of another size", Bytes(name("small"))},
        };
        for (const auto& [what, bytes] : broken) {
            SCOPED_TRACE(what);
            std::ofstream(name("out"), std::ios::binary) << bytes;
            ASSERT_EQ(Run("denoise --skip-existing " + input + " -o " + Quote(name("out"))), 0)
                << Text("stderr.txt");
            EXPECT_NE(Text("stderr.txt").find(name("out") + " was incomplete; denoised again"),
                      std::string::npos)
                << Text("stderr.txt");
            EXPECT_EQ(Bytes(name("out")), fresh);
        }
    }
}

// On a terminal a run over several files shows which file of how many, and once one is done the
// time left; a single file and a pipe show neither.
TEST_F(CliFolder, TerminalShowsNofNAndTimeLeft) {
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
    const auto screen = [&](const std::string& args) {
        std::ofstream(Path("run.sh"))
            << "XDG_DATA_HOME=" << Quote(dir.string()) << " exec " << Quote(VELTANE_CLI_PATH)
            << " denoise --threads 2 " << args << "\n";
        const std::string command = "script -qec 'sh " + Path("run.sh") +
                                    "' /dev/null </dev/null >" + Quote(Path("terminal.txt"));
        EXPECT_EQ(std::system(command.c_str()), 0) << Text("terminal.txt");
        return Text("terminal.txt");
    };
    const std::string three = screen(Quote(images[0]) + " " + Quote(images[1]) + " " +
                                     Quote(images[2]) + " -o " + Quote(Path("t3/")));
    for (const char* shown : {"1 of 3", "2 of 3", "3 of 3", " left  denoising p2.png"})
        EXPECT_NE(three.find(shown), std::string::npos) << shown << "\n" << three;
    const std::string one = screen(Quote(images[0]) + " -o " + Quote(Path("t1.png")));
    EXPECT_NE(one.find("denoising p0.png"), std::string::npos) << one;
    EXPECT_EQ(one.find(" of 1"), std::string::npos) << one;
    ASSERT_EQ(Run("denoise " + Quote(images[0]) + " " + Quote(images[1]) + " -o " +
                  Quote(Path("piped/"))),
              0);
    EXPECT_EQ(Text("stderr.txt").find(" of 2"), std::string::npos);
}

}  // namespace
}  // namespace veltane
