// SPDX-License-Identifier: GPL-3.0-or-later
// Non-local means level pass: every pixel becomes the weighted mean of its 5x5 window, each
// neighbour weighted by the 7x7 patch distance scaled to the noise the band curve expects at
// the pixel's brightness. Fixed point over tables, with running sums: constant work per pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/c_filter.h"
#include "engine/nlm_simd.h"

namespace veltane {
namespace {

using nlm::kBuiltinEntries;
// 1024 exp(-j / 256) rounded to the nearest integer, for curves whose mean is 16 or less.
// Entry 0 is 1023, not 1024: with it a uniform luminance above 189 comes out one lower.
constexpr int16_t kBuiltinWeights[kBuiltinEntries] = {
    1023, 1020, 1016, 1012, 1008, 1004, 1000, 996, 992, 989, 985, 981, 977, 973, 970, 966, 962, 958,
    954,  951,  947,  943,  940,  936,  932,  929, 925, 922, 918, 914, 911, 907, 904, 900, 897, 893,
    890,  886,  883,  879,  876,  872,  869,  866, 862, 859, 856, 852, 849, 846, 842, 839, 836, 833,
    829,  826,  823,  820,  816,  813,  810,  807, 804, 801, 797, 794, 791, 788, 785, 782, 779, 776,
    773,  770,  767,  764,  761,  758,  755,  752, 749, 746, 743, 740, 738, 735, 732, 729, 726, 723,
    720,  718,  715,  712,  709,  707,  704,  701, 698, 696, 693, 690, 687, 685, 682, 679, 677, 674,
    672,  669,  666,  664,  661,  659,  656,  653, 651, 648, 646, 643, 641, 638, 636, 633, 631, 628,
    626,  624,  621,  619,  616,  614,  611,  609, 607, 604, 602, 600, 597, 595, 593, 590, 588, 586,
    583,  581,  579,  577,  574,  572,  570,  568, 566, 563, 561, 559, 557, 555, 552, 550, 548, 546,
    544,  542,  540,  538,  535,  533,  531,  529, 527, 525, 523, 521, 519, 517, 515, 513, 511, 509,
    507,  505,  503,  501,  499,  497,  495,  493, 491, 489, 487, 486, 484, 482, 480, 478, 476, 474,
    472,  471,  469,  467,  465,  463,  462,  460, 458, 456, 454, 453, 451, 449, 447, 446, 444, 442,
    440,  439,  437,  435,  434,  432,  430,  429, 427, 425, 424, 422, 420, 419, 417, 415, 414, 412,
    411,  409,  407,  406,  404,  403,  401,  399, 398, 396, 395, 393, 392, 390, 389, 387, 386, 384,
    383,  381,  380,  378,  377,  375,  374,  372, 371, 369, 368, 367, 365, 364, 362, 361, 359, 358,
    357,  355,  354,  353,  351,  350,  348,  347, 346, 344, 343, 342, 340, 339, 338, 336, 335, 334,
    332,  331,  330,  329,  327,  326,  325,  323, 322, 321, 320, 318, 317, 316, 315, 314, 312, 311,
    310,  309,  307,  306,  305,  304,  303,  302, 300, 299, 298, 297, 296, 295, 293, 292, 291, 290,
    289,  288,  287,  285,  284,  283,  282,  281, 280, 279, 278, 277, 276, 275, 273, 272, 271, 270,
    269,  268,  267,  266,  265,  264,  263,  262, 261, 260, 259, 258, 257, 256, 255, 254, 253, 252,
    251,  250,  249,  248,  247,  246,  245,  244, 243, 242, 241, 240, 239, 239, 238, 237, 236, 235,
    234,  233,  232,  231,  230,  229,  228,  228, 227, 226, 225, 224, 223, 222, 221, 221, 220, 219,
    218,  217,  216,  215,  215,  214,  213,  212, 211, 210, 210, 209, 208, 207, 206, 206, 205, 204,
    203,  202,  202,  201,  200,  199,  199,  198, 197, 196, 195, 195, 194, 193, 192, 192, 191, 190,
    189,  189,  188,  187,  186,  186,  185,  184, 184, 183, 182, 181, 181, 180, 179, 179, 178, 177,
    177,  176,  175,  175,  174,  173,  172,  172, 171, 170, 170, 169, 168, 168, 167, 167, 166, 165,
    165,  164,  163,  163,  162,  161,  161,  160, 160, 159, 158, 158, 157, 156, 156, 155, 155, 154,
    153,  153,  152,  152,  151,  150,  150,  149, 149, 148, 148, 147, 146, 146, 145, 145, 144, 144,
    143,  142,  142,  141,  141,  140,  140,  139, 139, 138, 138, 137, 136, 136, 135, 135, 134, 134,
    133,  133,  132,  132,  131,  131,  130,  130, 129, 129, 128, 128, 127, 127, 126, 126, 125, 125,
    124,  124,  123,  123,  122,  122,  121,  121, 120, 120, 119, 119, 119, 118, 118, 117, 117, 116,
    116,  115,  115,  114,  114,  114,  113,  113, 112, 112, 111, 111, 110, 110, 110, 109, 109, 108,
    108,  108,  107,  107,  106,  106,  105,  105, 105, 104, 104, 103, 103, 103, 102, 102, 101, 101,
    101,  100,  100,  99,   99,   99,   98,   98,  98,  97,  97,  96,  96,  96,  95,  95,  95,  94,
    94,   93,   93,   93,   92,   92,   92,   91,  91,  91,  90,  90,  89,  89,  89,  88,  88,  88,
    87,   87,   87,   86,   86,   86,   85,   85,  85,  84,  84,  84,  83,  83,  83,  82,  82,  82,
    81,   81,   81,   81,   80,   80,   80,   79,  79,  79,  78,  78,  78,  77,  77,  77,  77,  76,
    76,   76,   75,   75,   75,   74,   74,   74,  74,  73,  73,  73,  72,  72,  72,  72,  71,  71,
    71,   71,   70,   70,   70,   69,   69,   69,  69,  68,  68,  68,  68,  67,  67,  67,  66,  66,
    66,   66,   65,   65,   65,   65,   64,   64,  64,  64,  63,  63,  63,  63,  62,  62,  62,  62,
    61,   61,   61,   61,   61,   60,   60,   60,  60,  59,  59,  59,  59,  58,  58,  58,  58,  58,
    57,   57,   57,   57,   56,   56,   56,   56,  56,  55,  55,  55,  55,  54,  54,  54,  54,  54,
    53,   53,   53,   53,   53,   52,   52,   52,  52,  52,  51,  51,  51,  51,  51,  50,  50,  50,
    50,   50,   49,   49,   49,   49,   49,   48,  48,  48,  48,  48,  48,  47,  47,  47,  47,  47,
    46,   46,   46,   46,   46,   46,   45,   45,  45,  45,  45,  44,  44,  44,  44,  44,  44,  43,
    43,   43,   43,   43,   43,   42,   42,   42,  42,  42,  42,  41,  41,  41,  41,  41,  41,  40,
    40,   40,   40,   40,   40,   40,   39,   39,  39,  39,  39,  39,  38,  38,  38,  38,  38,  38,
    38,   37,   37,   37,   37,   37,   37,   37,  36,  36,  36,  36,  36,  36,  36,  35,  35,  35,
    35,   35,   35,   35,   34,   34,   34,   34,  34,  34,  34,  34,  33,  33,  33,  33,  33,  33,
    33,   33,   32,   32,   32,   32,   32,   32,  32,  32,  31,  31,  31,  31,  31,  31,  31,  31,
    30,   30,   30,   30,   30,   30,   30,   30,  30,  29,  29,  29,  29,  29,  29,  29,  29,  28,
    28,   28,   28,   28,   28,   28,   28,   28,  28,  27,  27,  27,  27,  27,  27,  27,  27,  27,
    26,   26,   26,   26,   26,   26,   26,   26,  26,  26,  25,  25,  25,  25,  25,  25,  25,  25,
    25,   25,   24,   24,   24,   24,   24,   24,  24,  24,  24,  24,  24,  23,  23,  23,  23,  23,
    23,   23,   23,   23,   23,   23,   22,   22,  22,  22,  22,  22,  22,  22,  22,  22,  22,  22,
    21,   21,   21,   21,   21,   21,   21,   21,  21,  21,  21,  21,  20,  20,  20,  20,  20,  20,
    20,   20,   20,   20,   20,   20,   20,   19,  19,  19,  19,  19,  19,  19,  19,  19,  19,  19,
    19,   19,   18,   18,   18,   18,   18,   18,  18,  18,  18,  18,  18,  18,  18,  18,  17,  17,
    17,   17,   17,   17,   17,   17,   17,   17,  17,  17,  17,  17,  17,  16,  16,  16,  16,  16,
    16,   16,   16,   16,   16,   16,   16,   16,  16,  16,  16,  15,  15,  15,  15,  15,  15,  15,
    15,   15,   15,   15,   15,   15,   15,   15,  15,  15,  14,  14,  14,  14,  14,  14,  14,  14,
    14,   14,   14,   14,   14,   14,   14,   14,  14,  14,  14,  13,  13,  13,  13,  13,  13,  13,
    13,   13,   13,   13,   13,   13,   13,   13,  13,  13,  13,  13,  12,  12,  12,  12,  12,  12,
    12,   12,   12,   12,   12,   12,   12,   12,  12,  12,  12,  12,  12,  12,  12,  12,  11,  11,
    11,   11,   11,   11,   11,   11,   11,   11,  11,  11,  11,  11,  11,  11,  11,  11,  11,  11,
    11,   11,   11,   10,   10,   10,   10,   10,  10,  10,  10,  10,  10,  10,  10,  10,  10,  10,
    10,   10,   10,   10,   10,   10,   10,   10,  10,  10,  10,  9,   9,   9,   9,   9,   9,   9,
    9,    9,    9,    9,    9,    9,    9,    9,   9,   9,   9,   9,   9,   9,   9,   9,   9,   9,
    9,    9,    9,    8,    8,    8,    8,    8,   8,   8,   8,   8,   8,   8,   8,   8,   8,   8,
    8,    8,    8,    8,    8,    8,    8,    8,   8,   8,   8,   8,   8,   8,   8,   8,   8,   7,
    7,    7,    7,    7,    7,    7,    7,    7,   7,   7,   7,   7,   7,   7,   7,   7,   7,   7,
    7,    7,    7,    7,    7,    7,    7,    7,   7,   7,   7,   7,   7,   7,   7,   7,   7,   7,
    6,    6,    6,    6,    6,    6,    6,    6,   6,   6,   6,   6,   6,   6,   6,   6,   6,   6,
    6,    6,    6,    6,    6,    6,    6,    6,   6,   6,   6,   6,   6,   6,   6,   6,   6,   6,
    6,    6,    6,    6,    6,    6,    6,    5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,
    5,    5,    5,    5,    5,    5,    5,    5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,
    5,    5,    5,    5,    5,    5,    5,    5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,
    5,    5,    5,    5,    4,    4,    4,    4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,
    4,    4,    4,    4,    4,    4,    4,    4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,
    4,    4,    4,    4,    4,    4,    4,    4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,
    4,    4,    4,    4,    4,    4,    4,    4,   4,   4,   4,   4,   4,   4,   3,   3,   3,   3,
    3,    3,    3,    3,    3,    3,    3,    3,   3,   3,   3,   3,   3,   3,   3,   3,   3,   3,
    3,    3,    3,    3,    3,    3,    3,    3,   3,   3,   3,   3,   3,   3,   3,   3,   3,   3,
    3,    3,    3,    3,    3,    3,    3,    3,   3,   3,   3,   3,   3,   3,   3,   3,   3,   3,
    3,    3,    3,    3,    3,    3,    3,    3,   3,   3,   3,   3,   3,   3,   3,   3,   3,   3,
    3,    3,    3,    3,    3,    3,    3,    3,   3,   3,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,    2,    2,    2,    2,    2,    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,    2,    2,    2,    2,    2,    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,    2,    2,    2,    2,    2,    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,    2,    2,    2,    2,    2,    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,    2,    2,    2,    2,    2,    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,    2,    2,    2,    2,    2,    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,    2,    2,    2,    2,    2,    2,   2,   2,   2,   2,   2,   2,   2,   1,
};
static_assert(kBuiltinWeights[0] == 1023 && kBuiltinWeights[1] == 1020);
// An initializer list that is too short would leave zeros at the end of the table, and this check
// would fail.
static_assert(kBuiltinWeights[kBuiltinEntries - 1] == 1);

// At or below this curve mean the fixed table and kBuiltinK apply; above it BuildTables computes
// both from the mean. At exactly 16 both formulas agree: 128 * 16 * 16 = 32768, and exp(-j / 256)
// is exp(-j / mean^2).
constexpr double kBuiltinMeanLimit = 16.0;
constexpr double kBuiltinK = 32768.0;  // 128 * 16^2

// Number of entries in the reciprocal table. Its index is a sum of weights, so this must exceed
// the largest sum a window can reach.
constexpr int kRecipSize = 32768;
// The fixed-point value of a full weight: a computed table starts at trunc(1024 * exp(0)) = 1024.
constexpr int kMaxWeight = 1024;
// The own-value weight F0 is limited to 0..kMaxOwnBase so that F + W always indexes R, even
// for curves with a negative or enormous mean; ordinary curves give F0 in 0..128.
constexpr int kMaxOwnBase = 4096;
// The largest index: 1 for the pixel's own weight, 24 neighbours at full weight, the largest F0
// and the largest bump. Without the bump that is 1 + 24576 + 4096 = 28673. Raising one of these
// limits means checking the table size again.
static_assert(1 + 24 * kMaxWeight + kMaxOwnBase + nlm::kMaxOwnBump < kRecipSize);
// (F Y + S0) R[F + W] <= 255 (F + W) R[F + W] <= 255 * 2^23, and the rounding half on top.
static_assert(255LL * (1LL << nlm::kRecipShift) + nlm::kRecipHalf < (1LL << 31));

using nlm::kBorder;
using nlm::kSetRows;
using nlm::kShiftCount;

// Ten rows are live at a time, and 16 is the next power of two, so a mask can pick the slot.
constexpr int kRingRows = 16;  // rows y - 4 .. y + 5 are in use; a power of two

// Planar copies of the rows of I in use, so the per-channel loops run over contiguous bytes.
class RowRing {
public:
    // Keeps a reference to the image, which must outlive the ring. The buffer holds three planes
    // of kRingRows rows each, one plane per channel.
    explicit RowRing(const cv::Mat& I)
        : m_I(I), m_w(I.cols), m_data(size_t(3) * kRingRows * I.cols) {}

    // Overwrites whatever shared the slot: loading row 19 replaces row 3, since both give 3 under
    // the mask. Rows therefore have to be loaded in increasing order, just ahead of their use.
    void Load(int r) {
        nlm::SplitChannels(m_I.ptr<uint8_t>(r), m_w, Slot(r, 0), Slot(r, 1), Slot(r, 2));
    }
    // Valid only for a row that has been loaded and not yet overwritten; nothing checks this. The
    // pointer goes stale once a row 16 further down is loaded.
    const uint8_t* Row(int r, int channel) const {
        return m_data.data() + (size_t(channel) * kRingRows + (r & (kRingRows - 1))) * m_w;
    }

private:
    uint8_t* Slot(int r, int channel) { return const_cast<uint8_t*>(Row(r, channel)); }
    const cv::Mat& m_I;
    int m_w;
    std::vector<uint8_t> m_data;
};

// Everything sized by the level width, allocated once per pass.
struct PassScratch {
    // Members are initialized in the order they are declared, so sumStride has to stay above
    // columnSums, whose size it sets. The column sums begin at zero and the weight sets at
    // kInitialWeight, which the first rows read for neighbours whose weights no earlier row has
    // written.
    explicit PassScratch(const cv::Mat& I)
        : ring(I),
          sumStride(I.cols + nlm::kColumnPadFront + nlm::kColumnPadBack),
          columnSums(size_t(kShiftCount) * sumStride, 0),
          tRow(I.cols),
          boxSums(I.cols),
          ones(I.cols + 4, 1),
          sets(size_t(2) * kSetRows * I.cols, nlm::kInitialWeight) {}
    RowRing ring;
    size_t sumStride;
    std::vector<int32_t> columnSums;  // one padded row of running distance column sums per shift
    std::vector<int32_t> tRow;        // T of each column's box-mean luminance
    std::vector<int32_t> boxSums;     // five-row luminance sums of each column
    std::vector<int16_t> ones;        // the pixel's own weight
    std::vector<int16_t> sets;        // current and previous weight sets
};

// One row step: T of every column, column sums and pair weights per shift, then the window
// sums and the output row.
void RowStep(PassScratch& sc, const nlm::PassTables& tables, int w, int y, int xEnd,
             int16_t* const* cur, int16_t* const* prev, cv::Mat& O) {
    const RowRing& ring = sc.ring;
    const uint8_t* luma[5];
    // Five luminance rows centred on y, from y - 2 to y + 2.
    for (int r = 0; r < 5; ++r) luma[r] = ring.Row(y + r - 2, 0);
    // Comes before the shift loop because every shift looks up its weights with the same tRow.
    nlm::BoxMeanRow(luma, w, tables.t, sc.boxSums.data(), sc.tRow.data());

    // A patch is seven rows high, so moving down one row adds row y + 3 and takes away row y - 4.
    // The column sums carry over from the previous call, which is why rows must be handled from
    // top to bottom without a gap.
    for (int k = 0; k < kShiftCount; ++k) {
        const nlm::Shift s = nlm::kShifts[k];
        nlm::ShiftRows rows;
        for (int ch = 0; ch < 3; ++ch) {
            rows.enter[ch] = ring.Row(y + 3, ch);
            // The shifted pointer lets the kernels compare a pixel with its neighbour at the same
            // index x: element x of this row is column x + dx of row y + 3 + dy.
            rows.enterShifted[ch] = ring.Row(y + 3 + s.dy, ch) + s.dx;
            rows.leave[ch] = ring.Row(y - 4, ch);
            rows.leaveShifted[ch] = ring.Row(y - 4 + s.dy, ch) + s.dx;
        }
        // Skipping the front padding lets the kernels read columns to the left of 0 and stay
        // inside this shift's own row.
        int32_t* colSums = sc.columnSums.data() + size_t(k) * sc.sumStride + nlm::kColumnPadFront;
        nlm::AddColumnSums(rows, nlm::kFirstD, xEnd, colSums);
        // The weight at x reads column sums x - 3 .. x + 3. The last sum written is xEnd - 1, so
        // xEnd - 4 is the last x with a full patch.
        nlm::PairWeightRow(colSums, sc.tRow.data(), tables.weights, tables.entries, xEnd - 4, w,
                           cur[3 + k]);
    }

    nlm::WindowRows wr;
    // Needs the finished current set, so it follows the shift loop. A pair's weight is computed
    // once, at the upper pixel or the left one, and read again from the other side: neighbours
    // above come out of the previous set, those below out of the current one.
    nlm::SetWindowWeights(wr, cur, prev, sc.ones.data());
    for (int u = 0; u < 5; ++u)
        for (int ch = 0; ch < 3; ++ch) wr.pixel[ch][u] = ring.Row(y + u - 2, ch);
    wr.ownY = ring.Row(y, 0);
    // Writes columns kBorder .. w - kBorder - 1 only; the strips at both sides of O are left as
    // they are.
    nlm::WindowRow(wr, kBorder, w - kBorder, tables.f0, nlm::Reciprocals(), O.ptr<uint8_t>(y));
}

// The row loop ends kBorder rows before the bottom, and these rows are copied from the input
// unchanged. The max with 0 covers an image shorter than the border, which is copied whole.
void CopyLastRows(const cv::Mat& I, cv::Mat& O) {
    const size_t bytes = size_t(I.cols) * 3;
    for (int y = std::max(0, I.rows - kBorder); y < I.rows; ++y)
        std::memcpy(O.ptr<uint8_t>(y), I.ptr<uint8_t>(y), bytes);
}

}  // namespace

namespace nlm {

// Built once, on the first call; the initialization of a local static is thread-safe, so passes on
// several threads can share it. Entry k is 2^kRecipShift / k rounded down, and entry 0 repeats
// entry 1 to avoid a division by zero. With a shift of 23 entry 1000 is 8388: a weighted sum of
// 200000 becomes (200000 * 8388 + half) >> 23 = 200.
const int32_t* Reciprocals() {
    static const std::vector<int32_t> table = [] {
        std::vector<int32_t> r(kRecipSize);
        r[0] = 1 << kRecipShift;
        for (int k = 1; k < kRecipSize; ++k) r[k] = (1 << kRecipShift) / k;
        return r;
    }();
    return table.data();
}

// Turns the 256-entry noise curve, one value per brightness level, into the integers the row
// kernels use: the base of the own-value weight, the weight table and the scale T of each level.
void BuildTables(const double* curve, PassTables& tables) {
    const double m = CurveMean(curve);
    // The own-value weight falls slowly as the noise grows: a mean of 16 gives 127.75, cut to 127,
    // a mean of 640 gives 118, and from 8192 on it is 0. A negative mean gives more than 128,
    // which the cap limits.
    const double f = 128.0 - m / 64.0;
    tables.f0 = f > 0.0 ? static_cast<int>(std::min(f, static_cast<double>(kMaxOwnBase))) : 0;

    double k = kBuiltinK;
    int entries = kBuiltinEntries;
    const double mm = m * m;
    // For a mean of 20 the scale is 128 * 400 = 51200 and entry 400 is trunc(1024 / e) = 376. The
    // floor of 1 keeps every distance inside the table at a nonzero weight.
    if (m > kBuiltinMeanLimit) {
        k = 128.0 * mm;
        entries = kComputedEntries;
        for (int j = 0; j < kComputedEntries; ++j) {
            const double e = std::trunc(1024.0 * std::exp(-j / mm));
            tables.weights[j] = static_cast<int16_t>(std::max(1.0, e));
        }
    } else {
        std::copy(kBuiltinWeights, kBuiltinWeights + kBuiltinEntries, tables.weights);
    }
    tables.entries = entries;
    // Two entries follow the table proper, so the array needs room for entries + 2. An index past
    // the end but within the limit of PairWeightRow reads the 1; one beyond that limit, or a
    // negative one, reads the 0.
    tables.weights[entries] = 1;
    tables.weights[entries + 1] = 0;

    // T converts a patch distance into a table index, as (q * T + 64) >> 7 in PairWeightRow. The
    // 49 is the number of pixels in a patch. With a mean of at most 16 a curve value of 10 gives
    // 32768 / 4900 = 6.69, so T = 6, while a value of 2 gives 167: less expected noise makes the
    // weights fall off faster.
    for (int level = 0; level < 256; ++level) {
        const double c = curve[level];
        // A zero, non-finite or vanishing curve value asks for the strictest weighting.
        int t = kMaxT;
        // The value is squared, so its sign does not matter, and a tiny one can underflow to 0;
        // the next test catches that.
        const double denominator = std::isfinite(c) ? 49.0 * (c * c) : 0.0;
        if (denominator > 0.0) {
            const double q = k / denominator;
            // The range is tested before the cast because converting a double that does not fit an
            // int is undefined. Larger quotients keep kMaxT.
            if (q < kMaxT + 1.0) t = static_cast<int>(q);  // also false for NaN
        }
        tables.t[level] = t;
    }
}

}  // namespace nlm

// Non-finite entries are left out of the sum while the divisor stays 256, so each counts as zero:
// 255 entries of 16 and one NaN give 15.94.
double CurveMean(const double* curve) {
    double sum = 0.0;
    for (int i = 0; i < 256; ++i)
        if (std::isfinite(curve[i])) sum += curve[i];
    return sum / 256.0;
}

// A repeatable byte pattern: the same seed and clipped size give the same bytes. The rectangle is
// clipped to the image first, so one wholly outside writes nothing.
void FillScratch(cv::Mat& m, const cv::Rect& rect, int seed) {
    const cv::Rect r = rect & cv::Rect(0, 0, m.cols, m.rows);
    uint32_t state = 0x9e3779b9u ^ static_cast<uint32_t>(seed) * 2654435761u;
    const size_t bytes = size_t(r.width) * m.elemSize();
    for (int y = r.y; y < r.y + r.height; ++y) {
        uint8_t* p = m.ptr<uint8_t>(y, r.x);
        for (size_t i = 0; i < bytes; ++i) {
            // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition. The
            // top byte is used because the low bits of such a generator repeat after short
            // periods. The state runs on from row to row, so rows differ.
            state = state * 1664525u + 1013904223u;
            p[i] = static_cast<uint8_t>(state >> 24);
        }
    }
}

// O must already have the size and type of I. On a mismatch, an empty image or a null curve the
// call returns with O untouched and no progress added.
void CFilter::NlmPass(const cv::Mat& I, cv::Mat& O, const double* curve, int share) {
    if (curve == nullptr || I.type() != CV_8UC3 || O.type() != CV_8UC3 || I.size() != O.size() ||
        I.empty())
        return;
    const int w = I.cols;
    const int h = I.rows;
    // The share is handed out in eighths; integer division drops the remainder, so a share of 100
    // adds 12 at a time.
    const int eighth = share / 8;

    // A lower image has no row that lies kBorder away from both edges. The flag carries no other
    // data between threads, so relaxed order is enough.
    if (h > 2 * kBorder && running.load(std::memory_order_relaxed) != 0) {
        nlm::PassTables tables;
        nlm::BuildTables(curve, tables);
        PassScratch sc(I);

        // Fills the side strips that RowStep does not write, each with its own seed. The width
        // test keeps the two from overlapping.
        if (scratchFillSeed >= 0 && w > 2 * kBorder) {
            const int rows = h - 2 * kBorder;
            FillScratch(O, cv::Rect(0, kBorder, kBorder, rows), scratchFillSeed);
            FillScratch(O, cv::Rect(w - kBorder, kBorder, kBorder, rows), scratchFillSeed + 1);
        }

        int16_t* cur[kSetRows];
        int16_t* prev[kSetRows];
        // The sets are reached through row pointers, so exchanging them after each row moves
        // pointers and not weights. The first half of the buffer starts as the current set, the
        // second as the previous one.
        for (int r = 0; r < kSetRows; ++r) {
            cur[r] = sc.sets.data() + size_t(r) * w;
            prev[r] = sc.sets.data() + size_t(kSetRows + r) * w;
        }
        const int xEnd = nlm::DistanceEnd(w);
        // The height test above also keeps this from being 0, which the remainder below would
        // divide by: with a border of 5 or more, h is at least 11.
        const int progressStep = h / 8;

        // Row y reads rows y - 4 .. y + 5.
        for (int r = kBorder - 4; r < kBorder + 5; ++r) sc.ring.Load(r);
        for (int y = kBorder; y <= h - 1 - kBorder; ++y) {
            // Stopping leaves the rows done so far in O; the last rows are still copied and the
            // final eighth is still added.
            if (running.load(std::memory_order_relaxed) == 0) break;
            sc.ring.Load(y + 5);
            RowStep(sc, tables, w, y, xEnd, cur, prev, O);

            // The current set becomes the previous one; it keeps the dy = 2 weights of the
            // row before in its rows 0..4.
            std::swap(cur, prev);
            // After the swap prev is the set just written and cur the older one, whose rows 10 and
            // up are about to be overwritten. After row 20 they hold weights made at row 19, which
            // row 21 needs for its neighbours two rows up. The rows of prev they replace are not
            // needed by the next row.
            for (int r = 0; r < 5; ++r)
                std::memcpy(prev[r], cur[10 + r], size_t(w) * sizeof(int16_t));

            // For h = 800 and a border below 100, rows 100, 200 .. 700 add seven eighths; the call
            // at the end of the pass adds the last.
            if (y % progressStep == 0) AddProgress(eighth);
        }
    }
    CopyLastRows(I, O);
    AddProgress(eighth);
}

}  // namespace veltane
