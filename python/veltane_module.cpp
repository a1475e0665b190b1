// SPDX-License-Identifier: GPL-3.0-or-later
// veltane._veltane: veltane-cli's estimation and denoising for NumPy arrays and files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "pipeline/run_image.h"
#include "pipeline/run_settings.h"
#include "pipeline/denoise_run.h"
#include "engine/auto_settings.h"
#include "engine/locale_language.h"
#include "engine/printable_text.h"
#include "engine/processor_count.h"
#include "engine/whole_image_filter.h"
#include "store/parameter_file.h"

namespace py = pybind11;

namespace veltane {
namespace {

namespace fs = std::filesystem;

// A profile: the 1052 numbers of a parameter file, as that file's text.
struct Profile {
    std::string text;
};

// Text that may hold a file name: bytes that are not UTF-8 come back as os.fsdecode gives them.
py::str FsText(const std::string& text) {
    PyObject* s =
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
    PyErr_SetObject(type, FsText(message).ptr());
    throw py::error_already_set();
}

// OSError(errno, message, path): the errno makes it FileNotFoundError, PermissionError, ... as
// the file's state says.
[[noreturn]] void RaiseFileError(const std::string& path, const std::string& message, bool output) {
    int code = output ? EIO : EINVAL;
    const std::string probe = output ? fs::path(path).parent_path().string() : path;
    struct stat st {};
    if (::stat(probe.empty() ? "." : probe.c_str(), &st) != 0)
        code = errno;
    else if (!output && S_ISDIR(st.st_mode))
        code = EISDIR;
    else if (::access(probe.empty() ? "." : probe.c_str(), output ? W_OK : R_OK) != 0)
        code = errno;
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
            RaiseFileError(outcome.subject, outcome.error, false);
        case DenoiseStatus::OutputFailed:
            RaiseFileError(outcome.subject, outcome.error, true);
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
        return [this](const std::string& subject, const std::string& text) {
            lines.push_back(subject.empty() ? text : subject + ": " + text);
        };
    }
    void Warn() const {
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

// image: H x W x 3 or 4, uint8 or uint16, any strides; "RGB" or "BGR" order.
RunImage ImageArgument(const py::handle& object, const std::string& channels, int& depth,
                       int& count) {
    if (channels != "RGB" && channels != "BGR")
        Raise(PyExc_ValueError, "channels must be \"RGB\" or \"BGR\", not \"" + channels + "\"");
    if (!py::isinstance<py::array>(object))
        Raise(PyExc_TypeError,
              std::string("image must be a NumPy array, not ") + Py_TYPE(object.ptr())->tp_name);
    const py::array array = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = array.dtype();
    if (dtype.is(py::dtype::of<std::uint8_t>()) || dtype.equal(py::dtype::of<std::uint8_t>()))
        depth = CV_8U;
    else if (dtype.equal(py::dtype::of<std::uint16_t>()))
        depth = CV_16U;
    else
        Raise(PyExc_TypeError, "image must be uint8 or uint16, not " +
                                   py::str(static_cast<py::object>(dtype)).cast<std::string>());
    std::string shape;
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        shape += (i ? ", " : "") + std::to_string(array.shape(i));
    if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4) || array.shape(0) < 1 ||
        array.shape(1) < 1)
        Raise(PyExc_ValueError,
              "image must be H x W x 3 or H x W x 4, not of shape (" + shape + ")");
    const int rows = static_cast<int>(array.shape(0)), cols = static_cast<int>(array.shape(1));
    count = static_cast<int>(array.shape(2));
    if (array.shape(0) > std::numeric_limits<int>::max() / 2 ||
        array.shape(1) > std::numeric_limits<int>::max() / 2)
        Raise(PyExc_ValueError, "image of shape (" + shape + ") is too large");
    cv::Mat samples(rows, cols, CV_MAKETYPE(depth, count));
    const int map[4] = {channels == "RGB" ? 2 : 0, 1, channels == "RGB" ? 0 : 2, 3};
    const auto* base = static_cast<const char*>(array.data());
    const py::ssize_t sy = array.strides(0), sx = array.strides(1), sc = array.strides(2);
    const auto copy = [&](auto sample) {
        using T = decltype(sample);
        for (int y = 0; y < rows; ++y) {
            T* out = samples.ptr<T>(y);
            for (int x = 0; x < cols; ++x)
                for (int c = 0; c < count; ++c)
                    *out++ = *reinterpret_cast<const T*>(base + y * sy + x * sx + map[c] * sc);
        }
    };
    if (depth == CV_8U)
        copy(std::uint8_t{});
    else
        copy(std::uint16_t{});
    RunImage image;
    MakeRunImage(samples, image);
    return image;
}

py::array ArrayResult(const cv::Mat& result, const std::string& channels) {
    const int count = result.channels();
    const int map[4] = {channels == "RGB" ? 2 : 0, 1, channels == "RGB" ? 0 : 2, 3};
    const auto make = [&](auto sample) -> py::array {
        using T = decltype(sample);
        py::array_t<T> out({result.rows, result.cols, count});
        T* data = out.mutable_data();
        for (int y = 0; y < result.rows; ++y) {
            const T* row = result.ptr<T>(y);
            for (int x = 0; x < result.cols; ++x, data += count)
                for (int c = 0; c < count; ++c) data[map[c]] = row[x * count + c];
        }
        return out;
    };
    return result.depth() == CV_8U ? make(std::uint8_t{}) : make(std::uint16_t{});
}

// The parameter block of a run: the profile's (its settings the start) or one to measure into
// (preset 0 the start), then the preset and the setting lists; Auto only for a measured profile.
void PrepareParams(NoiseParams& params, const Profile* profile, const std::string& preset,
                   const std::vector<std::string>& sets, Notices& notices,
                   DenoiseSettings& settings, AutoChoice& automatic) {
    const PresetTable presets = LoadPresets({}, notices.Sink());
    params.SelectPreset(presets, 0);
    if (profile) params.ReadParameterText(profile->text);
    settings = params.settings;
    std::string option, error;
    if (!ResolveSettings(SettingChoice{preset, sets}, presets, settings, option, error, &automatic))
        Raise(PyExc_ValueError, (option == "--preset" ? "preset: " : "settings: ") + error);
    if (profile && automatic.on)
        Raise(PyExc_ValueError, std::string("preset: ") + kAutoPresetName +
                                    " chooses the settings from the image's measured noise; it "
                                    "cannot be used with a profile");
    if (profile) ApplySettingsToProfile(params, settings);
}

// Which strips decide the pixels: layout (1..32) when given, exact for the thread count's.
struct Layout {
    int layout = 0;
    bool exact = false;
};

// The optional stages after the filter, as veltane-cli's --guided-chroma and --dark-bias.
struct Stages {
    bool guidedChroma = false;
    bool darkBias = false;
};

// A run of denoise or denoise_file: its parameter block, settings, threads, crop and stages.
DenoiseJob PrepareJob(NoiseParams& params, const Profile* profile, const std::string& preset,
                      const std::vector<std::string>& sets, int threads, Layout layout,
                      const cv::Rect* crop, Stages stages, Notices& notices) {
    if (crop && (stages.guidedChroma || stages.darkBias))
        Raise(PyExc_ValueError,
              "crop: guided_chroma and dark_bias work on whole images (the chroma filter reaches "
              "across the region's border, the dark correction measures the whole image)");
    DenoiseJob job;
    job.guidedChroma = stages.guidedChroma;
    job.darkBias = stages.darkBias;
    PrepareParams(params, profile, preset, sets, notices, job.settings, job.automatic);
    job.params = &params;
    job.haveCurves = profile != nullptr;
    job.threads = ThreadsArgument(threads);
    if (layout.layout < 0 || layout.layout > kMaxWorkers)
        Raise(PyExc_ValueError, "layout must be from 1 to " + std::to_string(kMaxWorkers) +
                                    ", not " + std::to_string(layout.layout));
    if (layout.layout > 0 && layout.exact)
        Raise(PyExc_ValueError, "layout and exact=True both choose the strips; give one");
    job.layout = RunLayout(layout.layout, layout.exact, job.threads);
    job.crop = crop;
    return job;
}

cv::Rect CropArgument(const std::optional<std::string>& crop) {
    cv::Rect rect;
    std::string error;
    if (crop && !ParseCrop(*crop, rect, error)) Raise(PyExc_ValueError, "crop: " + error);
    return rect;
}

// A str, bytes or os.PathLike path as the file system's bytes.
std::string PathArgument(const py::object& path) {
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

Profile ProfileFromText(const std::string& text, const std::string& origin) {
    NoiseParams params;
    ParameterFileReading reading;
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

Profile Estimate(const py::handle& image, const std::string& channels, int threads,
                 const std::string& preset, const std::vector<std::string>& sets,
                 const py::object& progress) {
    int depth = 0, count = 0;
    const RunImage loaded = ImageArgument(image, channels, depth, count);
    const int threadCount = ThreadsArgument(threads);
    Notices notices;
    NoiseParams params;
    DenoiseSettings settings;
    AutoChoice automatic;
    PrepareParams(params, nullptr, preset, sets, notices, settings, automatic);
    DenoiseOutcome outcome;
    {
        py::gil_scoped_release nogil;
        try {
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

py::array Denoise(const py::handle& image, const Profile* profile, const std::string& preset,
                  const std::vector<std::string>& sets, int threads, int layout, bool exact,
                  const std::optional<std::string>& crop, const std::string& channels,
                  bool guidedChroma, bool darkBias, const py::object& progress) {
    int depth = 0, count = 0;
    const RunImage loaded = ImageArgument(image, channels, depth, count);
    const cv::Rect rect = CropArgument(crop);
    Notices notices;
    NoiseParams params;
    DenoiseJob job = PrepareJob(params, profile, preset, sets, threads, {layout, exact},
                                crop ? &rect : nullptr, {guidedChroma, darkBias}, notices);
    DenoiseOutcome outcome;
    cv::Mat result;
    {
        py::gil_scoped_release nogil;
        try {
            cv::Mat filtered;
            outcome = FilterImage(loaded, "image", job, PythonHooks(notices, progress), filtered);
            if (outcome.Ok() &&
                !ResultPixels(job.crop ? loaded.Region(rect) : loaded, filtered, true, result))
                outcome = {DenoiseStatus::NoMemory, "image", "the result does not fit the image"};
        } catch (const std::exception& e) {
            outcome = OutcomeOf(e, "image");
        }
    }
    RaiseFor(outcome);
    notices.Warn();
    return ArrayResult(result, channels);
}

py::bytes DenoiseFilePath(const std::string& src, const std::optional<std::string>& dst,
                          const Profile* profile, const std::string& preset,
                          const std::vector<std::string>& sets, int threads, int layout, bool exact,
                          const std::optional<std::string>& crop, int quality, bool guidedChroma,
                          bool darkBias, const py::object& progress) {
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
    const cv::Rect rect = CropArgument(crop);
    Notices notices;
    NoiseParams params;
    DenoiseJob job = PrepareJob(params, profile, preset, sets, threads, {layout, exact},
                                crop ? &rect : nullptr, {guidedChroma, darkBias}, notices);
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

// A file's samples as the CLI reads them: 16 bits kept, alpha kept.
py::array LoadImage(const std::string& path, const std::string& channels) {
    if (channels != "RGB" && channels != "BGR")
        Raise(PyExc_ValueError, "channels must be \"RGB\" or \"BGR\", not \"" + channels + "\"");
    RunImage image;
    std::string reason;
    cv::Mat samples;
    bool loaded = false;
    {
        py::gil_scoped_release nogil;
        loaded =
            LoadRunImage(path, image, &reason) && ResultPixels(image, image.bgr, true, samples);
    }
    if (!loaded) RaiseFileError(path, reason, false);
    return ArrayResult(samples, channels);
}

py::list Presets() {
    Notices notices;
    const PresetTable t = LoadPresets({}, notices.Sink());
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
    m.def("_printable", [](const std::string& bytes) { return PrintableText(bytes); });
    m.attr("_EXISTING_SKIPPED") = kExistingSkipped;
    m.attr("_INCOMPLETE_REDONE") = kIncompleteRedone;
    m.attr("MAX_THREADS") = kMaxWorkers;
    m.attr("__version__") = VELTANE_VERSION;
}
