// SPDX-License-Identifier: GPL-3.0-or-later
// veltane._veltane: veltane-cli's estimation and denoising for NumPy arrays and files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/imgproc.hpp>

#include "pipeline/run_image.h"
#include "pipeline/run_settings.h"
#include "pipeline/denoise_run.h"
#include "engine/auto_settings.h"
#include "engine/large_images.h"
#include "engine/locale_language.h"
#include "engine/printable_text.h"
#include "engine/processor_count.h"
#include "engine/settings_table.h"
#include "engine/whole_image_filter.h"
#include "store/parameter_file.h"

namespace py = pybind11;

namespace veltane {
namespace {

namespace fs = std::filesystem;

// A profile: the 1052 numbers of a parameter file, as that file's text.
struct Profile {
    // Kept as text, not as parsed parameters: the functions below that need the numbers parse it
    // again into a fresh NoiseParams, and equality and pickling work on the text itself.
    std::string text;
};

// Text that may hold a file name: bytes that are not UTF-8 come back as os.fsdecode gives them.
py::str FsText(const std::string& text) {
    PyObject* s =
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    // A null result means Python has already set an exception, which is thrown on. Otherwise the
    // new reference is taken over by the returned object, so it is not counted twice.
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Needs the GIL. The message goes through FsText because it may quote a path whose bytes are not
// UTF-8. Throwing error_already_set takes up the exception just set and carries it to the binding
// layer.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
    PyErr_SetObject(type, FsText(message).ptr());
    throw py::error_already_set();
}

// Why `path` could not be read (or, `output`, written), as the file's state says.
int FileStateError(const std::string& path, bool output) {
    const std::string probe = output ? fs::path(path).parent_path().string() : path;
    struct stat st {};
    if (::stat(probe.empty() ? "." : probe.c_str(), &st) != 0) return errno;
    if (!output && S_ISDIR(st.st_mode)) return EISDIR;
    if (::access(probe.empty() ? "." : probe.c_str(), output ? W_OK : R_OK) != 0) return errno;
    return output ? EIO : EINVAL;
}

// OSError(errno, message, path): the errno makes it FileNotFoundError, PermissionError, ... It is
// `errnoValue`, the errno of the call that failed, when one said why; else the file's state says.
[[noreturn]] void RaiseFileError(const std::string& path, const std::string& message, bool output,
                                 int errnoValue = 0) {
    const int code = errnoValue != 0 ? errnoValue : FileStateError(path, output);
    py::object error =
        py::module_::import("builtins").attr("OSError")(code, FsText(message), FsText(path));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Raises what a failed run means; a stop raises the KeyboardInterrupt that caused it.
void RaiseFor(const DenoiseOutcome& outcome) {
    // A progress callback's exception (or Ctrl+C) is what the caller hears first.
    if (PyErr_Occurred()) throw py::error_already_set();
    switch (outcome.status) {
        case DenoiseStatus::Done:
            return;
        case DenoiseStatus::Stopped:
            if (PyErr_Occurred()) throw py::error_already_set();
            Raise(PyExc_KeyboardInterrupt, outcome.error);
        case DenoiseStatus::InputFailed:
            RaiseFileError(outcome.subject, outcome.error, false, outcome.errnoValue);
        case DenoiseStatus::OutputFailed:
            RaiseFileError(outcome.subject, outcome.error, true, outcome.errnoValue);
        case DenoiseStatus::NoMemory:
            Raise(PyExc_MemoryError, outcome.subject + ": " + outcome.error);
        case DenoiseStatus::BadCrop:
            Raise(PyExc_ValueError, outcome.error);
    }
}

// Notices gathered while the GIL was released, given to Python's warnings afterwards.
struct Notices {
    std::vector<std::string> lines;
    MessageSink Sink() {
        // The sink holds a pointer to this object, so the Notices must stay in place and outlive
        // every hook or loader that was given the sink. It touches no Python object and can
        // therefore run without the GIL.
        return [this](const std::string& subject, const std::string& text) {
            lines.push_back(subject.empty() ? text : subject + ": " + text);
        };
    }
    void Warn() const {
        // PyErr_WarnEx returns non-zero when the warning filters turn a warning into an error.
        // That exception is thrown at once and the remaining lines are not issued. Needs the GIL.
        for (const std::string& line : lines)
            if (PyErr_WarnEx(PyExc_UserWarning, PrintableText(line).c_str(), 2) != 0)
                throw py::error_already_set();
    }
};

// Hooks of a run without the GIL: Ctrl+C is noticed from the waiting thread, which also calls
// `progress(stage, percent)` when one is given; an exception it raises stops the run and is
// raised to the caller.
DenoiseHooks PythonHooks(Notices& notices, const py::object& progress) {
    DenoiseHooks hooks;
    hooks.notice = notices.Sink();
    hooks.stop = [] {
        py::gil_scoped_acquire gil;
        return PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0;
    };
    if (!progress.is_none()) {
        // A handle to the caller's object: the caller keeps it alive for the whole run.
        PyObject* callback = progress.ptr();
        hooks.progress = [callback](const std::string& label, int percent) {
            py::gil_scoped_acquire gil;
            if (PyErr_Occurred()) return;
            const std::string stage = label.substr(0, label.find(' '));
            try {
                py::handle fn(callback);
                fn(stage, percent);
            } catch (py::error_already_set& e) {
                e.restore();
            }
        };
    }
    return hooks;
}

int ThreadsArgument(int threads) {
    if (threads < 0 || threads > kMaxWorkers)
        Raise(PyExc_ValueError, "threads must be from 1 to " + std::to_string(kMaxWorkers) +
                                    ", not " + std::to_string(threads));
    return WorkerCount(threads);
}

// A header over an array's samples when OpenCV can address them as they lie: pixels packed,
// rows at a positive step. Anything else (Fortran order, every other column, upside down,
// broadcast) is copied.
bool MatOver(const py::array& array, int type, cv::Mat& mat) {
    const py::ssize_t item = array.itemsize(), count = array.shape(2);
    const py::ssize_t packedRow = item * count * array.shape(1);
    if (array.strides(2) != item || array.strides(1) != item * count ||
        array.strides(0) < packedRow || array.strides(0) % item != 0 ||
        reinterpret_cast<std::uintptr_t>(array.data()) % item != 0)
        return false;
    mat = cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), type,
                  const_cast<void*>(array.data()), static_cast<std::size_t>(array.strides(0)));
    return true;
}

// An image array as the run reads it, taken apart under the GIL; Load runs without it.
struct ArrayImage {
    cv::Mat view;  // over the array's samples, when they can be addressed so
    const char* base = nullptr;
    py::ssize_t strides[3] = {};
    int rows = 0, cols = 0, count = 0, depth = 0;
    bool rgb = true;

    int Type() const { return CV_MAKETYPE(depth, count); }

    // BGR(A) samples: the array itself when it is packed BGR, else one pass into the engine's
    // order.
    RunImage Load() const {
        cv::Mat samples;
        if (!view.empty() && !rgb) {
            samples = view;
        } else if (!view.empty()) {
            samples = LargeImage(rows, cols, Type());
            cv::cvtColor(view, samples, count == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGRA);
        } else {
            samples = LargeImage(rows, cols, Type());
            const int map[4] = {rgb ? 2 : 0, 1, rgb ? 0 : 2, 3};
            const auto copy = [&](auto sample) {
                using T = decltype(sample);
                for (int y = 0; y < rows; ++y) {
                    T* out = samples.ptr<T>(y);
                    for (int x = 0; x < cols; ++x)
                        for (int c = 0; c < count; ++c)
                            *out++ = *reinterpret_cast<const T*>(
                                base + y * strides[0] + x * strides[1] + map[c] * strides[2]);
                }
            };
            if (depth == CV_8U)
                copy(std::uint8_t{});
            else
                copy(std::uint16_t{});
        }
        RunImage image;
        MakeRunImage(samples, image);
        return image;
    }
};

void CheckChannels(const std::string& channels) {
    if (channels != "RGB" && channels != "BGR")
        Raise(PyExc_ValueError, "channels must be \"RGB\" or \"BGR\", not \"" + channels + "\"");
}

std::string ShapeText(const py::array& array) {
    std::string shape;
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        shape += (i ? ", " : "") + std::to_string(array.shape(i));
    return "(" + shape + (array.ndim() == 1 ? ",)" : ")");
}

std::string DtypeText(const py::array& array) {
    return py::str(static_cast<py::object>(array.dtype())).cast<std::string>();
}

// image: H x W x 3 or 4, uint8 or uint16, any strides; "RGB" or "BGR" order.
ArrayImage ImageArgument(const py::handle& object, const std::string& channels) {
    CheckChannels(channels);
    if (!py::isinstance<py::array>(object))
        Raise(PyExc_TypeError,
              std::string("image must be a NumPy array, not ") + Py_TYPE(object.ptr())->tp_name);
    const py::array array = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = array.dtype();
    ArrayImage image;
    if (dtype.equal(py::dtype::of<std::uint8_t>()))
        image.depth = CV_8U;
    else if (dtype.equal(py::dtype::of<std::uint16_t>()))
        image.depth = CV_16U;
    else
        Raise(PyExc_TypeError, "image must be uint8 or uint16, not " + DtypeText(array));
    if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4) || array.shape(0) < 1 ||
        array.shape(1) < 1)
        Raise(PyExc_ValueError,
              "image must be H x W x 3 or H x W x 4, not of shape " + ShapeText(array));
    if (array.shape(0) > std::numeric_limits<int>::max() / 2 ||
        array.shape(1) > std::numeric_limits<int>::max() / 2)
        Raise(PyExc_ValueError, "image of shape " + ShapeText(array) + " is too large");
    image.rows = static_cast<int>(array.shape(0));
    image.cols = static_cast<int>(array.shape(1));
    image.count = static_cast<int>(array.shape(2));
    image.rgb = channels == "RGB";
    image.base = static_cast<const char*>(array.data());
    for (int i = 0; i < 3; ++i) image.strides[i] = array.strides(i);
    MatOver(array, image.Type(), image.view);
    return image;
}

// An array over `mat`'s samples, keeping them alive: no copy.
py::array ArrayOver(const cv::Mat& mat) {
    auto* kept = new cv::Mat(mat);
    py::capsule owner(kept, [](void* p) { delete static_cast<cv::Mat*>(p); });
    const py::dtype dtype =
        mat.depth() == CV_8U ? py::dtype::of<std::uint8_t>() : py::dtype::of<std::uint16_t>();
    const auto item = static_cast<py::ssize_t>(mat.elemSize1());
    return py::array(dtype, {mat.rows, mat.cols, mat.channels()},
                     {static_cast<py::ssize_t>(mat.step[0]), item * mat.channels(), item},
                     kept->data, owner);
}

// Where a result goes: the caller's out= array or a new one, in the caller's channel order.
struct ArrayResult {
    py::object array = py::none();  // none: the result's own samples handed over (BGR order)
    cv::Mat view;                   // over array's samples, when they can be addressed so
    py::ssize_t strides[3] = {};
    char* base = nullptr;
    bool rgb = true;

    // `result` (BGR or BGRA) into the array: one pass.
    void Write(const cv::Mat& result) const {
        if (!view.empty()) {
            cv::Mat target = view;
            if (rgb)
                cv::cvtColor(result, target,
                             result.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
            else
                result.copyTo(target);
            if (target.data != view.data) throw std::logic_error("the result array moved");
            return;
        }
        const int count = result.channels();
        const int map[4] = {rgb ? 2 : 0, 1, rgb ? 0 : 2, 3};
        const auto copy = [&](auto sample) {
            using T = decltype(sample);
            for (int y = 0; y < result.rows; ++y) {
                const T* row = result.ptr<T>(y);
                for (int x = 0; x < result.cols; ++x)
                    for (int c = 0; c < count; ++c)
                        *reinterpret_cast<T*>(base + y * strides[0] + x * strides[1] +
                                              map[c] * strides[2]) = row[x * count + c];
            }
        };
        if (result.depth() == CV_8U)
            copy(std::uint8_t{});
        else
            copy(std::uint16_t{});
    }

    py::object Take(const cv::Mat& result) const {
        return array.is_none() ? static_cast<py::object>(ArrayOver(result)) : array;
    }
};

// The result of `image` (its `crop`, when given) goes to `out`, or a new array.
ArrayResult ResultArgument(const py::object& out, const ArrayImage& image, const py::handle& input,
                           const cv::Rect* crop) {
    const int rows = crop ? crop->height : image.rows, cols = crop ? crop->width : image.cols;
    const py::dtype dtype = py::reinterpret_borrow<py::array>(input).dtype();
    ArrayResult result;
    result.rgb = image.rgb;
    if (out.is_none() && !image.rgb) return result;
    const py::array array = out.is_none() ? py::array(dtype, {rows, cols, image.count}) : [&] {
        if (!py::isinstance<py::array>(out))
            Raise(PyExc_TypeError,
                  std::string("out must be a NumPy array, not ") + Py_TYPE(out.ptr())->tp_name);
        return py::reinterpret_borrow<py::array>(out);
    }();
    const bool fits = array.dtype().equal(dtype) && array.ndim() == 3 && array.shape(0) == rows &&
                      array.shape(1) == cols && array.shape(2) == image.count;
    if (!fits)
        Raise(PyExc_ValueError, "out must be " +
                                    py::str(static_cast<py::object>(dtype)).cast<std::string>() +
                                    " of shape (" + std::to_string(rows) + ", " +
                                    std::to_string(cols) + ", " + std::to_string(image.count) +
                                    "), not " + DtypeText(array) + " of shape " + ShapeText(array));
    if (!array.writeable()) Raise(PyExc_ValueError, "out is read-only");
    result.array = array;
    result.base = static_cast<char*>(const_cast<void*>(array.data()));
    for (int i = 0; i < 3; ++i) result.strides[i] = array.strides(i);
    MatOver(array, image.Type(), result.view);
    return result;
}

// The preset library of the process, read again only when its file changed: another
// process may save it at any time, and a batch of small images should not read it for each.
const PresetTable& CachedPresets(Notices& notices) {
    struct Cache {
        bool filled = false;
        std::string path;
        struct stat st {};
        bool exists = false;
        PresetTable table;
        std::vector<std::string> notices;
    };
    static Cache cache;  // used with the GIL held
    const std::string path = PresetLibraryInUse({});
    struct stat st {};
    const bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0;
    const bool same = cache.filled && path == cache.path && exists == cache.exists &&
                      (!exists || (st.st_dev == cache.st.st_dev && st.st_ino == cache.st.st_ino &&
                                   st.st_size == cache.st.st_size &&
                                   st.st_mtim.tv_sec == cache.st.st_mtim.tv_sec &&
                                   st.st_mtim.tv_nsec == cache.st.st_mtim.tv_nsec));
    if (!same) {
        Notices read;
        cache.table = LoadPresets(path, read.Sink());
        cache.notices = read.lines;
        cache.path = path;
        cache.st = st;
        cache.exists = exists;
        cache.filled = true;
    }
    notices.lines.insert(notices.lines.end(), cache.notices.begin(), cache.notices.end());
    return cache.table;
}

// The settings a dict ({"lumaAmount": 90}) or a list ("lumaAmount=90,...") names, by the
// list's rules: any of a setting's names, whole numbers from 0 to 100.
std::vector<SettingValue> SettingValues(const py::handle& settings) {
    std::vector<SettingValue> values;
    std::string error;
    if (settings.is_none()) return values;
    if (py::isinstance<py::str>(settings)) {
        if (!ParseSettingList(settings.cast<std::string>(), values, error))
            Raise(PyExc_ValueError, "settings: " + error);
        return values;
    }
    if (!py::isinstance<py::dict>(settings))
        Raise(PyExc_TypeError,
              std::string("settings must be a dict or a \"name=value,...\" string, not ") +
                  Py_TYPE(settings.ptr())->tp_name);
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(settings)) {
        if (!py::isinstance<py::str>(key))
            Raise(PyExc_TypeError, std::string("settings: a name must be a str, not ") +
                                       Py_TYPE(key.ptr())->tp_name);
        const std::string name = key.cast<std::string>();
        if (name.find_first_of(",=") != std::string::npos)
            Raise(PyExc_ValueError, "settings: unknown setting \"" + name + "\"");
        // A bool is an int to Python, never a setting's value.
        const std::string number = py::isinstance<py::bool_>(value) ? "" : py::str(value);
        if (!ParseSettingList(name + "=" + number, values, error))
            Raise(PyExc_ValueError, "settings: " + error);
    }
    return values;
}

// A veltane.Recipe as the run reads it: values, never text to parse again.
struct RecipeValues {
    std::string preset;  // an index or a name; empty: none chosen
    std::vector<SettingValue> sets;
    std::optional<bool> automatic, guidedChroma, darkBias;
    bool exact = false;
    int layout = 0;
    int threads = 0;
    const Profile* profile = nullptr;  // held by the recipe, which the caller holds
};

RecipeValues ReadRecipe(const py::handle& recipe) {
    RecipeValues r;
    const py::object preset = recipe.attr("preset");
    if (!preset.is_none()) r.preset = py::str(preset).cast<std::string>();
    for (const auto& [name, value] : recipe.attr("settings").cast<py::dict>()) {
        const SettingInfo* found = FindSetting(name.cast<std::string>());
        if (!found)
            Raise(PyExc_ValueError,
                  "settings: unknown setting " + py::repr(name).cast<std::string>());
        r.sets.push_back({found->id, value.cast<int>()});
    }
    r.automatic = recipe.attr("auto").cast<std::optional<bool>>();
    r.guidedChroma = recipe.attr("guided_chroma").cast<std::optional<bool>>();
    r.darkBias = recipe.attr("dark_bias").cast<std::optional<bool>>();
    r.exact = recipe.attr("exact").cast<bool>();
    r.layout = recipe.attr("layout").cast<std::optional<int>>().value_or(0);
    r.threads = recipe.attr("threads").cast<std::optional<int>>().value_or(0);
    r.profile = recipe.attr("profile").cast<const Profile*>();
    return r;
}

// The parameter block of a run: the profile's (its settings the start) or one to measure into
// (preset 0 the start), then the preset and the settings; Auto only for a measured profile. With
// no preset Auto is the choice unless the recipe is exact, has a profile or turns it off.
void PrepareParams(NoiseParams& params, const RecipeValues& recipe, Notices& notices,
                   DenoiseSettings& settings, AutoChoice& automatic) {
    const PresetTable& presets = CachedPresets(notices);
    params.SelectPreset(presets, 0);
    if (recipe.profile) params.ReadParameterText(recipe.profile->text);
    settings = params.settings;
    std::string option, error;
    if (!ResolveSettings(SettingChoice{recipe.preset, {}}, presets, settings, option, error,
                         &automatic))
        Raise(PyExc_ValueError, "preset: " + error);
    if (automatic.on && recipe.automatic == false)
        Raise(PyExc_ValueError, "preset: " + recipe.preset + " is Auto, and auto=False");
    if (recipe.preset.empty())
        automatic.on = recipe.automatic.value_or(!recipe.exact && !recipe.profile);
    if (recipe.profile && automatic.on)
        Raise(PyExc_ValueError, std::string("preset: ") + kAutoPresetName +
                                    " chooses the settings from the image's measured noise; it "
                                    "cannot be used with a profile");
    automatic.values = recipe.sets;
    for (const SettingValue& v : recipe.sets) settings[v.id] = v.value;
    if (recipe.profile) ApplySettingsToProfile(params, settings);
}

// A run of denoise or denoise_file: its parameter block, settings, threads, layout, crop and
// stages. The stages are on unless the recipe is exact; a region gets the whole run's pixels.
DenoiseJob PrepareJob(NoiseParams& params, const RecipeValues& recipe, const cv::Rect* crop,
                      Notices& notices) {
    DenoiseJob job;
    const auto ask = [](const std::optional<bool>& on) {
        return !on ? StageAsk::Default : *on ? StageAsk::On : StageAsk::Off;
    };
    job.guidedChroma = StageOn(ask(recipe.guidedChroma), recipe.exact);
    job.darkBias = StageOn(ask(recipe.darkBias), recipe.exact);
    PrepareParams(params, recipe, notices, job.settings, job.automatic);
    job.params = &params;
    job.haveCurves = recipe.profile != nullptr;
    job.threads = ThreadsArgument(recipe.threads);
    if (recipe.layout < 0 || recipe.layout > kMaxWorkers)
        Raise(PyExc_ValueError, "layout must be from 1 to " + std::to_string(kMaxWorkers) +
                                    ", not " + std::to_string(recipe.layout));
    if (recipe.layout > 0 && recipe.exact)
        Raise(PyExc_ValueError, "layout and exact=True both choose the strips; give one");
    job.layout = RunLayout(recipe.layout, recipe.exact, job.threads);
    job.crop = crop;
    return job;
}

// Without a crop the rectangle is empty and has no meaning: callers pass a null pointer to
// PrepareJob in that case, not this value.
cv::Rect CropArgument(const std::optional<std::string>& crop) {
    cv::Rect rect;
    std::string error;
    if (crop && !ParseCrop(*crop, rect, error)) Raise(PyExc_ValueError, "crop: " + error);
    return rect;
}

// A str, bytes or os.PathLike path as the file system's bytes.
std::string PathArgument(const py::object& path) {
    // os.fsencode undoes what FsText does, so a name that is not UTF-8 survives the trip through a
    // Python str. Other types raise its TypeError.
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

Profile ProfileFromText(const std::string& text, const std::string& origin) {
    NoiseParams params;
    ParameterFileReading reading;
    // This parse only checks the text. When it is exact the given text is kept as it is, so a
    // pickled profile comes back equal to the one saved.
    params.ReadParameterText(text, &reading);
    if (!reading.Exact())
        Raise(PyExc_ValueError, origin + ": not a parameter file: " + reading.Describe());
    return {text};
}

Profile LoadProfile(const py::object& pathArgument) {
    const std::string path = PathArgument(pathArgument);
    NoiseParams params;
    ParameterFileReading reading;
    if (!ReadParameterFile(params, path, &reading)) RaiseFileError(path, reading.Describe(), false);
    if (!reading.Exact())
        Raise(PyExc_ValueError, path + ": not a parameter file: " + reading.Describe());
    return {params.ParameterFileText()};
}

void SaveProfile(const Profile& profile, const py::object& pathArgument) {
    const std::string path = PathArgument(pathArgument);
    NoiseParams params;
    params.ReadParameterText(profile.text);
    std::string why;
    bool written = false;
    {
        py::gil_scoped_release nogil;
        written = WriteParameterFile(params, path, &why);
    }
    if (!written) RaiseFileError(path, "cannot write the parameter file (" + why + ")", true);
}

py::dict SettingsDict(const int* values) {
    py::dict d;
    for (int i = 0; i < kSettingCount; ++i) d[SettingName(i)] = values[i];
    return d;
}

py::dict ProfileSettings(const Profile& profile) {
    NoiseParams params;
    params.ReadParameterText(profile.text);
    return SettingsDict(params.settings.value.data());
}

Profile Estimate(const py::handle& image, const std::string& channels,
                 const py::handle& recipeObject, const py::object& progress) {
    const ArrayImage input = ImageArgument(image, channels);
    const RecipeValues recipe = ReadRecipe(recipeObject);
    const int threadCount = ThreadsArgument(recipe.threads);
    Notices notices;
    NoiseParams params;
    DenoiseSettings settings;
    AutoChoice automatic;
    PrepareParams(params, recipe, notices, settings, automatic);
    DenoiseOutcome outcome;
    {
        py::gil_scoped_release nogil;
        try {
            const RunImage loaded = input.Load();
            outcome = MeasureProfile(loaded.bgr, "image", params, settings, threadCount,
                                     PythonHooks(notices, progress), &automatic);
        } catch (const std::exception& e) {
            outcome = OutcomeOf(e, "image");
        }
    }
    RaiseFor(outcome);
    notices.Warn();
    return {params.ParameterFileText()};
}

py::object Denoise(const py::handle& image, const py::handle& recipeObject,
                   const std::optional<std::string>& crop, const std::string& channels,
                   const py::object& out, const py::object& progress) {
    const ArrayImage input = ImageArgument(image, channels);
    const RecipeValues recipe = ReadRecipe(recipeObject);
    const cv::Rect rect = CropArgument(crop);
    Notices notices;
    NoiseParams params;
    DenoiseJob job = PrepareJob(params, recipe, crop ? &rect : nullptr, notices);
    const ArrayResult target = ResultArgument(out, input, image, crop ? &rect : nullptr);
    DenoiseOutcome outcome;
    cv::Mat result;
    {
        py::gil_scoped_release nogil;
        try {
            const RunImage loaded = input.Load();
            cv::Mat filtered;
            outcome = Run(loaded, "image", job, PythonHooks(notices, progress), filtered);
            if (outcome.Ok() &&
                !ResultPixels(job.crop ? loaded.Region(rect) : loaded, filtered, true, result))
                outcome = {DenoiseStatus::NoMemory, "image", "the result does not fit the image"};
            if (outcome.Ok() && !target.array.is_none()) target.Write(result);
        } catch (const std::exception& e) {
            outcome = OutcomeOf(e, "image");
        }
    }
    RaiseFor(outcome);
    notices.Warn();
    return target.Take(result);
}

py::bytes DenoiseFilePath(const std::string& src, const std::optional<std::string>& dst,
                          const py::handle& recipeObject, const std::optional<std::string>& crop,
                          int quality, const py::object& progress) {
    if (quality < 0 || quality > 100)
        Raise(PyExc_ValueError, "quality must be from 0 to 100, not " + std::to_string(quality));
    const std::string output = dst ? *dst : ResultFileName(src);
    InputFiles reads;
    reads.Add(src, "the input image");
    reads.Add(PresetLibraryInUse({}), "the preset library");
    if (const std::string what = reads.Clash(output); !what.empty()) {
        py::object error =
            py::module_::import("builtins")
                .attr("OSError")(EEXIST, "refusing to overwrite " + what, FsText(output));
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    const RecipeValues recipe = ReadRecipe(recipeObject);
    const cv::Rect rect = CropArgument(crop);
    Notices notices;
    NoiseParams params;
    DenoiseJob job = PrepareJob(params, recipe, crop ? &rect : nullptr, notices);
    job.quality = quality;
    DenoiseOutcome outcome;
    {
        py::gil_scoped_release nogil;
        try {
            outcome = DenoiseFile(src, output, job, PythonHooks(notices, progress));
        } catch (const std::exception& e) {
            outcome = OutcomeOf(e, src);
        }
    }
    RaiseFor(outcome);
    notices.Warn();
    return py::bytes(output);
}

// Outputs of a batch that would replace one of its inputs (or the preset library), or one
// another: refused before any work, by the rule of veltane-cli's own plan.
void CheckOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
    if (inputs.size() != outputs.size())
        Raise(PyExc_ValueError, "one output for each input is needed");
    InputFiles reads;
    for (const std::string& input : inputs) reads.Add(input, "an input image");
    reads.Add(PresetLibraryInUse({}), "the preset library");
    std::map<FileKey, std::string> taken;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (const std::string what = reads.Clash(outputs[i]); !what.empty())
            Raise(PyExc_ValueError, outputs[i] + ": refusing to overwrite " + what);
        if (auto [it, fresh] = taken.emplace(KeyOf(outputs[i]), inputs[i]); !fresh)
            Raise(PyExc_ValueError,
                  outputs[i] + ": would be written for both " + it->second + " and " + inputs[i]);
    }
}

// The planes the engine gets for an array: they share its memory when no copy was needed.
py::tuple RunPlanes(const py::handle& image, const std::string& channels) {
    const RunImage run = ImageArgument(image, channels).Load();
    const auto plane = [](const cv::Mat& m) -> py::object {
        return m.empty() ? py::none() : static_cast<py::object>(ArrayOver(m));
    };
    return py::make_tuple(plane(run.bgr), plane(run.deep), plane(run.alpha));
}

// A file's samples as the CLI reads them: 16 bits kept, alpha kept.
py::array LoadImage(const std::string& path, const std::string& channels) {
    CheckChannels(channels);
    RunImage image;
    Failure why;
    cv::Mat samples;
    bool loaded = false;
    {
        py::gil_scoped_release nogil;
        loaded = LoadRunImage(path, image, &why) && ResultPixels(image, image.bgr, true, samples);
    }
    if (!loaded && why.kind == FailureKind::NoMemory)
        Raise(PyExc_MemoryError, path + ": " + why.text);
    if (!loaded) RaiseFileError(path, why.text, false, why.errnoValue);
    if (channels == "BGR") return ArrayOver(samples);
    cv::Mat rgb;
    cv::cvtColor(samples, rgb, samples.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
    return ArrayOver(rgb);
}

py::list Presets() {
    Notices notices;
    const PresetTable& t = CachedPresets(notices);
    notices.Warn();
    py::list list;
    // Names in the user's language, as veltane-cli presets prints them.
    const bool english = !LocaleAsksForChinese();
    for (int i = 0; i < t.presetCount; ++i)
        list.append(
            py::make_tuple(i, t.PresetDisplayName(i, english), SettingsDict(t.presetValues[i])));
    return list;
}

// What skip_existing finds at `dst` for `src`: "finished", "incomplete" or "none", by the rule
// of veltane-cli --skip-existing.
std::string ExistingOutputOf(const std::string& src, const std::string& dst,
                             const std::optional<std::string>& crop) {
    const cv::Rect rect = CropArgument(crop);
    ExistingOutput existing;
    {
        py::gil_scoped_release nogil;
        existing = FindExistingOutput(src, dst, crop ? &rect : nullptr);
    }
    switch (existing) {
        case ExistingOutput::Finished:
            return "finished";
        case ExistingOutput::Incomplete:
            return "incomplete";
        case ExistingOutput::None:
            break;
    }
    return "none";
}

}  // namespace
}  // namespace veltane

PYBIND11_MODULE(_veltane, m) {
    using namespace veltane;
    // For the whole process, a cv2 module in it too: our own workers carry the work, and a
    // library pool that fails to start a thread would abort the interpreter.
    KeepLibraryThreadsOff();
    m.doc() = "veltane-cli's estimation and denoising for NumPy arrays and image files";
    py::class_<Profile>(m, "Profile",
                        "A measured noise profile with its settings: the 1052 numbers of a "
                        "parameter file")
        .def_static("load", &LoadProfile, py::arg("path"), "Reads a parameter file.")
        .def("save", &SaveProfile, py::arg("path"), "Writes the parameter file atomically.")
        .def_property_readonly("settings", &ProfileSettings, "The seven settings, by name.")
        // NotImplemented for anything else, so that `profile == None` is False, not an error.
        .def("__eq__",
             [](const Profile& a, const py::object& b) -> py::object {
                 if (!py::isinstance<Profile>(b))
                     return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(a.text == b.cast<const Profile&>().text);
             })
        .def("__repr__",
             [](const Profile& p) {
                 return "<veltane.Profile " + py::repr(ProfileSettings(p)).cast<std::string>() +
                        ">";
             })
        .def(py::pickle(
            [](const Profile& p) { return py::bytes(p.text); },
            [](const py::bytes& text) { return ProfileFromText(text, "pickled profile"); }));
    m.def("_estimate", &Estimate);
    m.def("_denoise", &Denoise);
    m.def("_denoise_file", &DenoiseFilePath);
    m.def("_presets", &Presets);
    m.def("_load_image", &LoadImage);
    m.def("_output_name", [](const std::string& src) { return py::bytes(ResultFileName(src)); });
    m.def("_existing_output", &ExistingOutputOf);
    m.def("_check_outputs", &CheckOutputs);
    m.def("_run_planes", &RunPlanes);
    m.def("_setting_values", [](const py::handle& settings) {
        py::list list;
        for (const SettingValue& v : SettingValues(settings))
            list.append(py::make_tuple(SettingName(v.id), v.value));
        return list;
    });
    m.def("_printable", [](const std::string& bytes) { return PrintableText(bytes); });
    m.attr("_EXISTING_SKIPPED") = kExistingSkipped;
    m.attr("_INCOMPLETE_REDONE") = kIncompleteRedone;
    m.attr("MAX_THREADS") = kMaxWorkers;
    m.attr("__version__") = VELTANE_VERSION;
}
