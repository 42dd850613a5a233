// The extension module _vorns: converts Python arguments and NumPy arrays to
// the core's values, runs the core with the interpreter lock released, and
// converts results and errors back. Nothing here computes pixels, and no C++
// exception ever reaches the interpreter: every entry point maps
// std::bad_alloc to MemoryError and anything else to RuntimeError. The one
// unwinding let through is the thread's own end: when the interpreter exits
// while a daemon thread is inside a call, the thread is ended (pthread_exit)
// as it takes the lock back, and its stack must unwind to the thread's start.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <numpy/arrayobject.h>
#include <pthread.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "buffer.h"
#include "error.h"
#include "pipeline/pipeline.h"
#include "pipeline/sample.h"
#include "pipeline/spec.h"
#include "targets.h"
#include "text.h"
#include "threadpool.h"
#include "transforms/budget.h"
#include "transforms/records.h"

namespace _vorns {

namespace vc = vorns_core;
using vc::AugError;
using vc::Buf;
using vc::Dtype;
using vc::pipeline::Input;
using vc::pipeline::Output;
using vc::pipeline::Pipeline;
using vc::targets::Row;
using vc::threadpool::ThreadPool;

// ---------------------------------------------------------------------------
// Reference and lock holders

// A thread's forced unwinding carries no C++ exception object, so the runtime
// binds a `catch (abi::__forced_unwind&)` clause's reference to null; the
// clause only rethrows and never reads it. UndefinedBehaviorSanitizer reports
// that binding as a null reference, so the functions holding such a clause
// skip the null check (and only it). The attribute holds for a function's own
// body only: inlined into an instrumented caller, the clause would be checked
// again, so these functions are never inlined.
#define VORNS_CATCHES_FORCED_UNWIND __attribute__((noinline, no_sanitize("null")))

// Set on a thread that the exiting interpreter ends while it waits for the
// lock: that thread no longer holds the lock, so the references still held by
// the frames unwinding above it are left alone (leaked) rather than dropped.
thread_local bool t_thread_ending = false;

// One owned reference; every early return releases it. Only touched with the
// interpreter lock held.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : p_(owned) {}
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            if (!t_thread_ending) Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (!t_thread_ending) Py_XDECREF(p_);
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Releases the interpreter lock for its lifetime, re-taking it on every exit,
// exceptional ones included. Taking it back ends the thread instead when the
// interpreter is exiting (a daemon thread): that forced unwind leaves through
// this destructor, which therefore may throw.
class WithoutGil {
public:
    WithoutGil() : state_(PyEval_SaveThread()) {}
    VORNS_CATCHES_FORCED_UNWIND ~WithoutGil() noexcept(false) {
        try {
            PyEval_RestoreThread(state_);
        } catch (abi::__forced_unwind&) {
            t_thread_ending = true;
            throw;
        }
    }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

private:
    PyThreadState* state_;
};

// ---------------------------------------------------------------------------
// Arguments

// The arguments of a method taking N objects, the first required:
// positional ones first, then keywords. PyArg_ParseTupleAndKeywords looks
// every keyword name it was not given by position up in the keyword dict as
// a new str, on every call (about 40 ns each); here the names are made once
// and the dict's own keys are matched against them. A call this does not
// place as plainly (a key that is not a str or names no argument, an
// argument given twice, a missing first one, too many positional ones) goes
// to PyArg_ParseTupleAndKeywords, which gives its usual errors.
template <std::size_t N>
class Arguments {
public:
    // names: the N argument names; format: PyArg_ParseTupleAndKeywords' format.
    Arguments(const char* const (&names)[N + 1], const char* format)
        : kwlist_(names), format_(format) {
        for (std::size_t i = 0; i < N; ++i) {
            interned_[i] = PyUnicode_InternFromString(names[i]);
            if (!interned_[i]) {
                PyErr_Clear();
                ready_ = false;
            }
        }
    }

    // Fills out[i] with argument i (borrowed; null when absent). False with
    // an exception set when the arguments are refused.
    bool parse(PyObject* args, PyObject* kwargs, PyObject* (&out)[N]) const {
        if (place(args, kwargs, out)) return true;
        std::fill(std::begin(out), std::end(out), nullptr);
        return parse_general(args, kwargs, out, std::make_index_sequence<N>{});
    }

private:
    bool place(PyObject* args, PyObject* kwargs, PyObject* (&out)[N]) const {
        if (!ready_ || !PyTuple_Check(args)) return false;
        const Py_ssize_t given = PyTuple_Size(args);
        if (given < 0 || given > static_cast<Py_ssize_t>(N)) return false;
        for (std::size_t i = 0; i < N; ++i) {
            out[i] = static_cast<Py_ssize_t>(i) < given
                         ? PyTuple_GetItem(args, static_cast<Py_ssize_t>(i))
                         : nullptr;
        }
        if (kwargs) {
            if (!PyDict_Check(kwargs)) return false;
            Py_ssize_t at = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &at, &key, &value)) {
                const std::size_t i = find(key);
                if (i == N || out[i]) return false;
                out[i] = value;
            }
        }
        return out[0] != nullptr;
    }

    // The index of the argument named by key, N when none is.
    std::size_t find(PyObject* key) const {
        if (!PyUnicode_CheckExact(key)) return N;
        for (std::size_t i = 0; i < N; ++i)
            if (key == interned_[i]) return i;
        // A key built at run time is an equal str, not the interned one.
        for (std::size_t i = 0; i < N; ++i)
            if (PyUnicode_Compare(key, interned_[i]) == 0) return i;
        return N;
    }

    template <std::size_t... I>
    bool parse_general(PyObject* args, PyObject* kwargs, PyObject* (&out)[N],
                       std::index_sequence<I...>) const {
        return PyArg_ParseTupleAndKeywords(args, kwargs, format_, const_cast<char**>(kwlist_),
                                           &out[I]...) != 0;
    }

    const char* const* kwlist_;
    const char* format_;
    PyObject* interned_[N] = {};  // kept for the life of the process
    bool ready_ = true;
};

// ---------------------------------------------------------------------------
// Errors

// Sets an exception of the type with the text (decoded leniently: a message
// may quote bytes of the caller's document) and returns null.
PyObject* raise_text(PyObject* type, std::string_view text) {
    Ref msg(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (msg) PyErr_SetObject(type, msg.get());
    return nullptr;
}

PyObject* raise_value_error(std::string_view text) { return raise_text(PyExc_ValueError, text); }

// Runs one entry point so that no C++ exception crosses into the interpreter.
// The unwinding that ends the thread (see WithoutGil) passes through.
template <class R, class F>
VORNS_CATCHES_FORCED_UNWIND R guarded(R on_error, F&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_text(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected internal failure in vorns");
    }
    return on_error;
}

// The one mapping of core errors: ValueError with the error's display text.
PyObject* to_pyerr(AugError err) { return raise_value_error(err.display()); }

// The name of an object's type, for argument messages.
std::string type_name(PyObject* obj) {
    Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
    if (name) {
        Ref bytes(PyUnicode_AsUTF8String(name.get()));
        if (bytes) return PyBytes_AsString(bytes.get());
    }
    PyErr_Clear();
    return "object";
}

// Prefixes the pending exception with the argument's name, keeping its type.
// Exceptions of other types (raised by a caller's own sequence, say) are left
// as they are: their constructors may not take a single message.
void name_argument(const char* name) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t(type), v(value), b(tb);
    if (!t) return;
    if (t.get() != PyExc_TypeError && t.get() != PyExc_OverflowError &&
        t.get() != PyExc_ValueError) {
        PyErr_Restore(t.release(), v.release(), b.release());
        return;
    }
    Ref text(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
    if (!text) {
        PyErr_Clear();
        PyErr_Format(t.get(), "argument '%s'", name);
        return;
    }
    PyErr_Format(t.get(), "argument '%s': %U", name, text.get());
}

bool numpy_loaded() { return PyArray_API != nullptr; }

// What a message says was received: an array by its number of dimensions and
// its dtype ("a 2-D numpy array of int64"), None as None, anything else by
// its type's name ('list').
std::string describe(PyObject* obj) {
    if (obj == nullptr || obj == Py_None) return "None";
    if (numpy_loaded() && PyArray_Check(obj)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(obj);
        std::string dtype = "an unknown dtype";
        Ref text(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
        if (text) {
            Ref bytes(PyUnicode_AsUTF8String(text.get()));
            if (bytes) dtype = PyBytes_AsString(bytes.get());
        }
        PyErr_Clear();
        return vc::text::format("a {}-D numpy array of {}", PyArray_NDIM(arr), dtype);
    }
    return "'" + type_name(obj) + "'";
}

// The binding layer's conversion error: the argument, what it takes and what
// it was given ("argument 'bboxes': expected ..., got ...").
PyObject* argument_error(PyObject* type, const char* name, std::string_view expected,
                         std::string_view got) {
    return raise_text(type, vc::text::format("argument '{}': expected {}, got {}", name,
                                             expected, got));
}

PyObject* argument_type_error(const char* name, PyObject* obj, std::string_view expected) {
    return argument_error(PyExc_TypeError, name, expected, describe(obj));
}

// What each argument takes, as its conversion error says it.
constexpr std::string_view kTakesText = "str";
constexpr std::string_view kTakesSeed = "None or an integer in [0, 2^64 - 1]";
constexpr std::string_view kTakesThreads = "None or a number of threads (an integer >= 0)";
constexpr std::string_view kTakesFlag = "a bool or a numpy bool";
constexpr std::string_view kTakesArrays = "a sequence (a list or a tuple) of 3-D numpy arrays";
constexpr std::string_view kTakesRows = "None or a 2-D numpy array of float64";
constexpr std::string_view kTakesArraysPerImage =
    "None or a sequence with one entry per image, each a sequence of 3-D numpy arrays";
constexpr std::string_view kTakesRowsPerImage =
    "None or a sequence with one entry per image, each None or a 2-D numpy array of float64";

// ---------------------------------------------------------------------------
// Scalar and text arguments

bool is_none(PyObject* obj) { return obj == nullptr || obj == Py_None; }

// The document text as UTF-8 (a str, or an instance of a str subclass).
bool convert_text(PyObject* obj, const char* name, Ref& bytes, std::string_view& text) {
    if (!PyUnicode_Check(obj)) {
        argument_type_error(name, obj, kTakesText);
        return false;
    }
    bytes = Ref(PyUnicode_AsUTF8String(obj));
    if (!bytes) {
        name_argument(name);
        return false;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
    text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// An integer in [0, 2^64 - 1] through the integer-index protocol. A negative
// or too large value is OverflowError, a non-integer TypeError.
bool convert_u64(PyObject* obj, const char* name, std::string_view expected,
                 std::uint64_t& out) {
    Ref index(PyNumber_Index(obj));
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            argument_type_error(name, obj, expected);
        } else {
            name_argument(name);
        }
        return false;
    }
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
            name_argument(name);
            return false;
        }
        PyErr_Clear();
        std::string value = "an out-of-range integer";
        Ref text(PyObject_Repr(index.get()));
        if (text) {
            Ref bytes(PyUnicode_AsUTF8String(text.get()));
            if (bytes) value = PyBytes_AsString(bytes.get());
        }
        PyErr_Clear();
        argument_error(PyExc_OverflowError, name, expected, value);
        return false;
    }
    out = static_cast<std::uint64_t>(v);
    return true;
}

bool convert_optional_u64(PyObject* obj, const char* name, std::string_view expected,
                          std::optional<std::uint64_t>& out) {
    out.reset();
    if (is_none(obj)) return true;
    std::uint64_t v = 0;
    if (!convert_u64(obj, name, expected, v)) return false;
    out = v;
    return true;
}

bool ensure_numpy() { return PyArray_ImportNumPyAPI() == 0; }

// A Python bool or a NumPy boolean scalar; anything else, None included, is
// refused rather than judged by its truth value.
bool convert_flag(PyObject* obj, const char* name, bool& out) {
    out = false;
    if (obj == nullptr) return true;
    if (!PyBool_Check(obj) && !PyArray_IsScalar(obj, Bool)) {
        argument_type_error(name, obj, kTakesFlag);
        return false;
    }
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) {
        name_argument(name);
        return false;
    }
    out = truth != 0;
    return true;
}

bool is_sequence(PyObject* obj) {
    return obj != nullptr && !PyUnicode_Check(obj) && PySequence_Check(obj);
}

// The elements of any sequence other than str, in iteration order (a NumPy
// array yields its sub-arrays along the first axis). The caller has checked
// is_sequence; an error raised while iterating is named after the argument.
bool sequence_items(PyObject* obj, const char* name, std::vector<Ref>& out) {
    out.clear();
    Ref iter(PyObject_GetIter(obj));
    if (!iter) {
        name_argument(name);
        return false;
    }
    while (PyObject* item = PyIter_Next(iter.get())) out.emplace_back(item);
    if (PyErr_Occurred()) {
        name_argument(name);
        return false;
    }
    return true;
}

bool convert_sequence(PyObject* obj, const char* name, std::string_view expected,
                      std::vector<Ref>& out) {
    out.clear();
    if (!is_sequence(obj)) {
        argument_type_error(name, obj, expected);
        return false;
    }
    return sequence_items(obj, name, out);
}

// ---------------------------------------------------------------------------
// Arrays in

bool dtype_equivalent(PyArrayObject* arr, int typenum) {
    PyArray_Descr* want = PyArray_DescrFromType(typenum);
    if (!want) {
        PyErr_Clear();
        return false;
    }
    bool same = PyArray_EquivTypes(PyArray_DESCR(arr), want) != 0;
    Py_DECREF(want);
    return same;
}

bool is_rows_array(PyObject* obj) {
    return PyArray_Check(obj) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(obj)) == 2 &&
           dtype_equivalent(reinterpret_cast<PyArrayObject*>(obj), NPY_FLOAT64);
}

// A 2-D float64 array kept referenced for the whole call, or nothing.
bool convert_rows_array(PyObject* obj, const char* name, Ref& out) {
    out = Ref();
    if (is_none(obj)) return true;
    if (!is_rows_array(obj)) {
        argument_type_error(name, obj, kTakesRows);
        return false;
    }
    out = Ref::borrow(obj);
    return true;
}

// A borrowed view of a validated array: the address of element (0, 0, 0),
// its shape and byte strides. Valid only while its ArrIn lives; the only
// form in which array data crosses into code that runs without the lock.
using ViewIn = std::variant<vc::buffer::View3<std::uint8_t>, vc::buffer::View3<std::uint16_t>,
                            vc::buffer::View3<std::int32_t>, vc::buffer::View3<float>>;

// One validated input array: a 3-D NumPy array of one of the four element
// types, referenced until the ArrIn is destroyed. It is only ever read.
struct ArrIn {
    Ref array;
    Dtype dtype = Dtype::U8;

    static std::optional<ArrIn> extract(PyObject* obj, const char* name);
    ViewIn view() const;
};

std::optional<ArrIn> ArrIn::extract(PyObject* obj, const char* name) {
    if (PyArray_Check(obj) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(obj)) == 3) {
        auto* arr = reinterpret_cast<PyArrayObject*>(obj);
        static constexpr std::pair<int, Dtype> kTried[] = {
            {NPY_UINT8, Dtype::U8},
            {NPY_FLOAT32, Dtype::F32},
            {NPY_UINT16, Dtype::U16},
            {NPY_INT32, Dtype::I32},
        };
        for (auto [typenum, dtype] : kTried) {
            if (dtype_equivalent(arr, typenum)) return ArrIn{Ref::borrow(obj), dtype};
        }
    }
    PyErr_Format(PyExc_TypeError,
                 "%s must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32", name);
    return std::nullopt;
}

ViewIn ArrIn::view() const {
    auto* arr = reinterpret_cast<PyArrayObject*>(array.get());
    const npy_intp* dims = PyArray_DIMS(arr);
    const npy_intp* strides = PyArray_STRIDES(arr);
    auto fill = [&](auto v) -> ViewIn {
        v.base = static_cast<const std::byte*>(PyArray_DATA(arr));
        for (int k = 0; k < 3; ++k) {
            v.shape[k] = static_cast<std::size_t>(dims[k]);
            v.strides[k] = static_cast<std::ptrdiff_t>(strides[k]);
        }
        return v;
    };
    switch (dtype) {
        case Dtype::U8: return fill(vc::buffer::View3<std::uint8_t>{});
        case Dtype::U16: return fill(vc::buffer::View3<std::uint16_t>{});
        case Dtype::I32: return fill(vc::buffer::View3<std::int32_t>{});
        case Dtype::F32: break;
    }
    return fill(vc::buffer::View3<float>{});
}

bool extract_all(const std::vector<Ref>& objs, const char* name, std::vector<ArrIn>& out) {
    out.clear();
    out.reserve(objs.size());
    for (const Ref& o : objs) {
        auto a = ArrIn::extract(o.get(), name);
        if (!a) return false;
        out.push_back(std::move(*a));
    }
    return true;
}

std::vector<ViewIn> views_of(const std::vector<ArrIn>& arrays) {
    std::vector<ViewIn> v;
    v.reserve(arrays.size());
    for (const ArrIn& a : arrays) v.push_back(a.view());
    return v;
}

// The rows of a (N, K) float64 array, each padded with zeros to four values.
// Elements are copied byte-wise: the strides may leave them unaligned.
std::optional<std::vector<Row>> rows4(PyObject* obj, const char* name) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    const npy_intp n = PyArray_DIM(arr, 0), k = PyArray_DIM(arr, 1);
    if (k > 4 || (k < 2 && n > 0)) {
        PyErr_Format(PyExc_ValueError, "%s must have shape (N, 2..4), got (%zd, %zd)", name,
                     static_cast<Py_ssize_t>(n), static_cast<Py_ssize_t>(k));
        return std::nullopt;
    }
    std::vector<Row> rows(static_cast<std::size_t>(n), Row{0.0, 0.0, 0.0, 0.0});
    const auto* base = static_cast<const std::byte*>(PyArray_DATA(arr));
    const npy_intp s0 = PyArray_STRIDE(arr, 0), s1 = PyArray_STRIDE(arr, 1);
    for (npy_intp i = 0; i < n; ++i) {
        for (npy_intp j = 0; j < k; ++j) {
            std::memcpy(&rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)],
                        base + i * s0 + j * s1, sizeof(double));
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------
// One sample's views and its buffers

struct SampleViews {
    ViewIn image;
    std::vector<ViewIn> extra_images;
    std::vector<ViewIn> masks;
};

std::array<std::size_t, 3> shape_of(const ViewIn& v) {
    return std::visit([](const auto& view) { return view.shape; }, v);
}

Dtype dtype_of(const ViewIn& v) { return static_cast<Dtype>(v.index()); }

// The row pitch in elements of a view whose rows can be borrowed: each row's
// W * C elements contiguous and in order, aligned for their type, and rows
// following each other at a whole number of elements without overlap. Rows
// in reverse order (a negative pitch) are not: kernels may read a little
// past a row's end, which for the last row in memory is outside the array.
template <class T>
std::optional<std::size_t> borrowable_pitch(const vc::buffer::View3<T>& view) {
    auto [h, w, c] = view.shape;
    const auto [s0, s1, s2] = view.strides;
    constexpr auto elem = static_cast<std::ptrdiff_t>(sizeof(T));
    if (h == 0 || w == 0 || c == 0) return std::nullopt;
    if (reinterpret_cast<std::uintptr_t>(view.base) % alignof(T) != 0) return std::nullopt;
    if (c != 1 && s2 != elem) return std::nullopt;
    if (w != 1 && s1 != static_cast<std::ptrdiff_t>(c) * elem) return std::nullopt;
    const std::size_t row = w * c;
    if (h == 1) return row;
    if (s0 < static_cast<std::ptrdiff_t>(row) * elem || s0 % elem != 0) return std::nullopt;
    return static_cast<std::size_t>(s0 / elem);
}

// The sample's buffer of one view: a read-only borrow of the caller's
// elements when its rows can be borrowed, else an owned row-major copy. A
// borrow is valid while the view's ArrIn lives; the core copies it before
// any write and before handing a result back.
Buf input_buf(const ViewIn& v) {
    return std::visit(
        [](const auto& view) {
            using T = typename std::decay_t<decltype(view)>::value_type;
            auto [h, w, c] = view.shape;
            if (auto pitch = borrowable_pitch(view)) {
                return Buf(vc::Array3<T>::borrow(reinterpret_cast<const T*>(view.base), h, w, c,
                                                 *pitch));
            }
            return Buf(vc::buffer::to_standard(view));
        },
        v);
}

// The core copies nothing it has not checked, but the copy comes first: a
// broadcast view (zero strides) can describe terabytes. When any view is over
// the size limit, the core's own shape and element-type checks run on the
// views, so the sample gets the error the core would report and nothing is
// copied; they always end at an error, since the view over the limit fails its
// own size check unless an earlier check fails first.
std::optional<AugError> oversized_input_error(const SampleViews& s) {
    using vc::pipeline::BufShape;
    auto shape = [](const ViewIn& v) {
        auto [h, w, c] = shape_of(v);
        return BufShape{h, w, c, dtype_of(v)};
    };
    auto over = [](const BufShape& b) { return !vc::buffer::within_size_limit(b.h, b.w, b.c); };
    const BufShape image = shape(s.image);
    std::vector<BufShape> extra, masks;
    for (const ViewIn& v : s.extra_images) extra.push_back(shape(v));
    for (const ViewIn& v : s.masks) masks.push_back(shape(v));
    const bool any = over(image) || std::any_of(extra.begin(), extra.end(), over) ||
                     std::any_of(masks.begin(), masks.end(), over);
    if (!any) return std::nullopt;
    auto status = vc::pipeline::check_input_shapes(image, extra, masks);
    if (status.ok()) return std::nullopt;
    return std::move(status).error();
}

// One sample's buffers (see input_buf): the image, then each extra image,
// then each mask.
Input sample_input(const SampleViews& s, const std::vector<Row>& bboxes,
                   const std::vector<Row>& keypoints) {
    Input in;
    in.image = input_buf(s.image);
    in.extra_images.reserve(s.extra_images.size());
    for (const ViewIn& v : s.extra_images) in.extra_images.push_back(input_buf(v));
    in.masks.reserve(s.masks.size());
    for (const ViewIn& v : s.masks) in.masks.push_back(input_buf(v));
    in.bboxes = bboxes;
    in.keypoints = keypoints;
    return in;
}

// ---------------------------------------------------------------------------
// Results out

constexpr const char* kBufferCapsule = "vorns._vorns.buffer";

void free_capsule_buffer(PyObject* capsule) {
    vc::buffer::free_bytes(PyCapsule_GetPointer(capsule, kBufferCapsule));
}

int typenum_of(Dtype d) {
    switch (d) {
        case Dtype::U8: return NPY_UINT8;
        case Dtype::U16: return NPY_UINT16;
        case Dtype::I32: return NPY_INT32;
        case Dtype::F32: break;
    }
    return NPY_FLOAT32;
}

// A C-contiguous, writeable array that takes over the buffer's memory; a
// capsule base gives it back to the allocator with the array.
PyObject* buf_to_array(Buf&& buf) {
    const Dtype dtype = buf.dtype();
    npy_intp dims[3] = {static_cast<npy_intp>(buf.h()), static_cast<npy_intp>(buf.w()),
                        static_cast<npy_intp>(buf.c())};
    void* data = vc::buffer::visit(buf, [](auto& a) -> void* { return a.release(); });
    PyArray_Descr* descr = PyArray_DescrFromType(typenum_of(dtype));
    if (!descr) {
        vc::buffer::free_bytes(data);
        return nullptr;
    }
    if (!data) {
        // An empty buffer holds no memory; NumPy makes its own.
        return PyArray_NewFromDescr(&PyArray_Type, descr, 3, dims, nullptr, nullptr,
                                    NPY_ARRAY_CARRAY, nullptr);
    }
    // Steals descr whatever happens.
    PyObject* arr = PyArray_NewFromDescr(&PyArray_Type, descr, 3, dims, nullptr, data,
                                         NPY_ARRAY_CARRAY, nullptr);
    if (!arr) {
        vc::buffer::free_bytes(data);
        return nullptr;
    }
    PyObject* capsule = PyCapsule_New(data, kBufferCapsule, free_capsule_buffer);
    if (!capsule) {
        Py_DECREF(arr);
        vc::buffer::free_bytes(data);
        return nullptr;
    }
    // Steals the capsule even when it fails, and the capsule then frees data.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), capsule) < 0) {
        Py_DECREF(arr);
        return nullptr;
    }
    return arr;
}

PyObject* bufs_to_list(std::vector<Buf>& bufs) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(bufs.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < bufs.size(); ++i) {
        PyObject* arr = buf_to_array(std::move(bufs[i]));
        if (!arr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), arr);
    }
    return list.release();
}

// A new float64 (n, cols) array holding the first cols values of each row.
PyObject* rows_to_py(const std::vector<Row>& rows, std::size_t cols) {
    npy_intp dims[2] = {static_cast<npy_intp>(rows.size()), static_cast<npy_intp>(cols)};
    PyObject* arr = PyArray_ZEROS(2, dims, NPY_FLOAT64, 0);
    if (!arr) return nullptr;
    auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < cols; ++j) out[i * cols + j] = rows[i][j];
    }
    return arr;
}

PyObject* ids_to_list(const std::vector<std::size_t>& ids) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(ids.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        PyObject* v = PyLong_FromSize_t(ids[i]);
        if (!v) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    return list.release();
}

// (image, masks, bboxes, bbox_ids, keypoints, keypoint_ids, applied_json,
// seed, extra_images). Pixel buffers are handed over, not copied.
PyObject* output_tuple(Output out, std::size_t kp_cols) {
    Ref image(buf_to_array(std::move(out.image)));
    if (!image) return nullptr;
    Ref masks(bufs_to_list(out.masks));
    if (!masks) return nullptr;
    Ref bboxes(rows_to_py(out.bboxes, 4));
    if (!bboxes) return nullptr;
    Ref keypoints(rows_to_py(out.keypoints, kp_cols));
    if (!keypoints) return nullptr;
    Ref extra_images(bufs_to_list(out.extra_images));
    if (!extra_images) return nullptr;
    Ref applied;
    if (out.applied) {
        std::string json;
        json.reserve(128);
        vc::pipeline::write_applied_json(*out.applied, json);
        applied = Ref(PyUnicode_DecodeUTF8(json.data(), static_cast<Py_ssize_t>(json.size()),
                                           "replace"));
    } else {
        applied = Ref::borrow(Py_None);
    }
    if (!applied) return nullptr;
    Ref bbox_ids(ids_to_list(out.bbox_ids));
    if (!bbox_ids) return nullptr;
    Ref keypoint_ids(ids_to_list(out.keypoint_ids));
    if (!keypoint_ids) return nullptr;
    Ref seed(PyLong_FromUnsignedLongLong(out.seed));
    if (!seed) return nullptr;

    Ref tuple(PyTuple_New(9));
    if (!tuple) return nullptr;
    Ref* items[9] = {&image,        &masks,   &bboxes, &bbox_ids,    &keypoints,
                     &keypoint_ids, &applied, &seed,   &extra_images};
    for (Py_ssize_t i = 0; i < 9; ++i) PyTuple_SetItem(tuple.get(), i, items[i]->release());
    return tuple.release();
}

// ---------------------------------------------------------------------------
// Thread pools

// A thread count above this is refused: workers are started while the
// interpreter lock is held, and an absurd count would exhaust the machine.
constexpr std::uint64_t kMaxThreads = 1024;

// The process-wide cache of pools by thread count. Entries are only added;
// a pool lives until the process ends.
struct PoolCache {
    std::mutex mutex;
    std::unordered_map<std::size_t, std::shared_ptr<ThreadPool>> pools;
};

// Set with the interpreter lock held; dropped (never destroyed) in a forked
// child, whose copies of the pools have no threads left to run or join.
PoolCache* POOLS = nullptr;

void forget_pools_after_fork() { POOLS = nullptr; }

// The cached pool of exactly n >= 1 workers named vorns-0 ... vorns-{n-1},
// built on first request; null with ValueError set when it cannot be built.
std::shared_ptr<ThreadPool> pool(std::size_t n) {
    if (n > kMaxThreads) {
        raise_value_error(vc::text::format(
            "cannot build thread pool: num_threads must be at most {}, got {}", kMaxThreads, n));
        return nullptr;
    }
    if (!POOLS) {
        static const bool fork_handler = [] {
            pthread_atfork(nullptr, nullptr, forget_pools_after_fork);
            return true;
        }();
        (void)fork_handler;
        POOLS = new PoolCache;
    }
    std::lock_guard<std::mutex> lock(POOLS->mutex);
    auto found = POOLS->pools.find(n);
    if (found != POOLS->pools.end()) return found->second;
    auto built = ThreadPool::create(n, "vorns-");
    if (!built.ok()) {
        raise_value_error("cannot build thread pool: " + built.error().message);
        return nullptr;
    }
    std::shared_ptr<ThreadPool> handle = std::move(built).value();
    POOLS->pools.emplace(n, handle);
    return handle;
}

// ---------------------------------------------------------------------------
// The _Pipeline type

struct PyPipeline {
    PyObject_HEAD
    Pipeline* pipeline;
    std::size_t kp_cols;
};

PyPipeline* as_pipeline(PyObject* self) { return reinterpret_cast<PyPipeline*>(self); }

PyObject* pipeline_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* kwlist[] = {"spec_json", "seed", nullptr};
        PyObject *spec_obj = nullptr, *seed_obj = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:_Pipeline",
                                         const_cast<char**>(kwlist), &spec_obj, &seed_obj)) {
            return nullptr;
        }
        Ref bytes;
        std::string_view text;
        if (!convert_text(spec_obj, "spec_json", bytes, text)) return nullptr;
        std::optional<std::uint64_t> seed;
        if (!convert_optional_u64(seed_obj, "seed", kTakesSeed, seed)) return nullptr;

        auto built = Pipeline::from_json(text, seed);
        if (!built.ok()) return to_pyerr(std::move(built).error());
        auto pipeline = std::make_unique<Pipeline>(std::move(built).value());
        const auto& kp = pipeline->spec().keypoint_params;
        const std::size_t kp_cols = kp ? vc::targets::keypoint_columns(kp->format) : 2;

        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyObject* self = alloc(type, 0);
        if (!self) return nullptr;
        as_pipeline(self)->pipeline = pipeline.release();
        as_pipeline(self)->kp_cols = kp_cols;
        return self;
    });
}

void pipeline_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_pipeline(self)->pipeline;
    as_pipeline(self)->pipeline = nullptr;
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

PyObject* pipeline_to_json(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::string json = as_pipeline(self)->pipeline->to_json();
        return PyUnicode_DecodeUTF8(json.data(), static_cast<Py_ssize_t>(json.size()), "replace");
    });
}

PyObject* pipeline_set_seed(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* kwlist[] = {"seed", nullptr};
        PyObject* seed_obj = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:set_seed", const_cast<char**>(kwlist),
                                         &seed_obj)) {
            return nullptr;
        }
        std::optional<std::uint64_t> seed;
        if (!convert_optional_u64(seed_obj, "seed", kTakesSeed, seed)) return nullptr;
        as_pipeline(self)->pipeline->set_seed(seed);
        Py_RETURN_NONE;
    });
}

PyObject* pipeline_next_seed(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        return PyLong_FromUnsignedLongLong(as_pipeline(self)->pipeline->next_seed());
    });
}

PyObject* pipeline_apply(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* const names[] = {"image", "masks",  "bboxes",       "keypoints",
                                            "seed",  "record", "extra_images", nullptr};
        static const Arguments<7> arguments(names, "O|OOOOOO:apply");
        PyObject* a[7];
        if (!arguments.parse(args, kwargs, a)) return nullptr;
        PyObject *image_obj = a[0], *masks_obj = a[1], *bboxes_obj = a[2], *keypoints_obj = a[3],
                 *seed_obj = a[4], *record_obj = a[5], *extra_obj = a[6];
        if (!ensure_numpy()) return nullptr;

        // Arguments, in parameter order; an omitted list is empty, None is refused.
        std::vector<Ref> mask_objs, extra_objs;
        if (masks_obj && !convert_sequence(masks_obj, "masks", kTakesArrays, mask_objs)) {
            return nullptr;
        }
        Ref bboxes_arr, keypoints_arr;
        if (!convert_rows_array(bboxes_obj, "bboxes", bboxes_arr)) return nullptr;
        if (!convert_rows_array(keypoints_obj, "keypoints", keypoints_arr)) return nullptr;
        std::optional<std::uint64_t> seed;
        if (!convert_optional_u64(seed_obj, "seed", kTakesSeed, seed)) return nullptr;
        bool record = false;
        if (!convert_flag(record_obj, "record", record)) return nullptr;
        if (extra_obj && !convert_sequence(extra_obj, "extra_images", kTakesArrays, extra_objs)) {
            return nullptr;
        }

        auto image = ArrIn::extract(image_obj, "image");
        if (!image) return nullptr;
        std::vector<ArrIn> masks, extras;
        if (!extract_all(mask_objs, "mask", masks)) return nullptr;
        if (!extract_all(extra_objs, "image", extras)) return nullptr;
        std::vector<Row> bbox_rows, keypoint_rows;
        if (bboxes_arr) {
            auto rows = rows4(bboxes_arr.get(), "bboxes");
            if (!rows) return nullptr;
            bbox_rows = std::move(*rows);
        }
        if (keypoints_arr) {
            auto rows = rows4(keypoints_arr.get(), "keypoints");
            if (!rows) return nullptr;
            keypoint_rows = std::move(*rows);
        }

        const SampleViews views{image->view(), views_of(extras), views_of(masks)};
        const PyPipeline* me = as_pipeline(self);
        const Pipeline& pipeline = *me->pipeline;
        std::optional<vc::Result<Output>> result;
        {
            WithoutGil nogil;
            if (auto err = oversized_input_error(views)) {
                // The draw still happens, as when the core refuses the copied input.
                if (!seed) pipeline.next_seed();
                result.emplace(std::move(*err));
            } else {
                Input input = sample_input(views, bbox_rows, keypoint_rows);
                const std::uint64_t s = seed ? *seed : pipeline.next_seed();
                result.emplace(pipeline.apply_with_seed(std::move(input), s, record));
            }
        }
        if (!result->ok()) return to_pyerr(std::move(*result).error());
        return output_tuple(std::move(*result).value(), me->kp_cols);
    });
}

// The refusal of a per-sample argument whose entry i is not of the kind
// taken: names the entry, since the argument as a whole is a sequence.
PyObject* entry_type_error(const char* name, std::string_view expected, PyObject* obj,
                           std::size_t i, PyObject* entry) {
    return argument_error(PyExc_TypeError, name, expected,
                          vc::text::format("{} whose entry {} is {}", describe(obj), i,
                                           describe(entry)));
}

// The inner lists of a per-sample argument (masks, extra_images): None gives
// every sample an empty list.
bool convert_nested(PyObject* obj, const char* name,
                    std::optional<std::vector<std::vector<Ref>>>& out) {
    out.reset();
    if (is_none(obj)) return true;
    std::vector<Ref> entries;
    if (!convert_sequence(obj, name, kTakesArraysPerImage, entries)) return false;
    std::vector<std::vector<Ref>> lists(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!is_sequence(entries[i].get())) {
            entry_type_error(name, kTakesArraysPerImage, obj, i, entries[i].get());
            return false;
        }
        if (!sequence_items(entries[i].get(), name, lists[i])) return false;
    }
    out = std::move(lists);
    return true;
}

// The per-sample entries of bboxes or keypoints: each None or a 2-D float64 array.
bool convert_rows_list(PyObject* obj, const char* name, std::optional<std::vector<Ref>>& out) {
    out.reset();
    if (is_none(obj)) return true;
    std::vector<Ref> entries;
    if (!convert_sequence(obj, name, kTakesRowsPerImage, entries)) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Ref& e = entries[i];
        if (is_none(e.get())) {
            e = Ref();
            continue;
        }
        if (!is_rows_array(e.get())) {
            entry_type_error(name, kTakesRowsPerImage, obj, i, e.get());
            return false;
        }
    }
    out = std::move(entries);
    return true;
}

bool check_entries(std::size_t entries, std::size_t n, const char* name) {
    if (entries == n) return true;
    raise_value_error(vc::text::format("{} has {} entries but there are {} images", name,
                                       entries, n));
    return false;
}

bool extract_nested(const std::optional<std::vector<std::vector<Ref>>>& objs, std::size_t n,
                    const char* name, std::vector<std::vector<ArrIn>>& out) {
    out.clear();
    out.resize(n);
    if (!objs) return true;
    if (!check_entries(objs->size(), n, name)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!extract_all((*objs)[i], name, out[i])) return false;
    }
    return true;
}

bool rows_nested(const std::optional<std::vector<Ref>>& arrays, std::size_t n, const char* name,
                 std::vector<std::vector<Row>>& out) {
    out.assign(n, {});
    if (!arrays) return true;
    if (!check_entries(arrays->size(), n, name)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(*arrays)[i]) continue;
        auto rows = rows4((*arrays)[i].get(), name);
        if (!rows) return false;
        out[i] = std::move(*rows);
    }
    return true;
}

PyObject* pipeline_apply_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* const names[] = {"images",    "masks",        "bboxes",
                                            "keypoints", "seed",         "num_threads",
                                            "record",    "extra_images", nullptr};
        static const Arguments<8> arguments(names, "O|OOOOOOO:apply_batch");
        PyObject* a[8];
        if (!arguments.parse(args, kwargs, a)) return nullptr;
        PyObject *images_obj = a[0], *masks_obj = a[1], *bboxes_obj = a[2], *keypoints_obj = a[3],
                 *seed_obj = a[4], *threads_obj = a[5], *record_obj = a[6], *extra_obj = a[7];
        if (!ensure_numpy()) return nullptr;

        std::vector<Ref> image_objs;
        if (!convert_sequence(images_obj, "images", kTakesArrays, image_objs)) return nullptr;
        std::optional<std::vector<std::vector<Ref>>> mask_objs, extra_objs;
        if (!convert_nested(masks_obj, "masks", mask_objs)) return nullptr;
        std::optional<std::vector<Ref>> bbox_arrays, keypoint_arrays;
        if (!convert_rows_list(bboxes_obj, "bboxes", bbox_arrays)) return nullptr;
        if (!convert_rows_list(keypoints_obj, "keypoints", keypoint_arrays)) return nullptr;
        std::optional<std::uint64_t> seed;
        if (!convert_optional_u64(seed_obj, "seed", kTakesSeed, seed)) return nullptr;
        std::optional<std::uint64_t> num_threads;
        if (!convert_optional_u64(threads_obj, "num_threads", kTakesThreads, num_threads)) {
            return nullptr;
        }
        bool record = false;
        if (!convert_flag(record_obj, "record", record)) return nullptr;
        if (!convert_nested(extra_obj, "extra_images", extra_objs)) return nullptr;

        std::vector<ArrIn> images;
        if (!extract_all(image_objs, "image", images)) return nullptr;
        const std::size_t n = images.size();
        std::vector<std::vector<ArrIn>> masks, extras;
        if (!extract_nested(mask_objs, n, "masks", masks)) return nullptr;
        if (!extract_nested(extra_objs, n, "extra_images", extras)) return nullptr;
        std::vector<std::vector<Row>> bbox_rows, keypoint_rows;
        if (!rows_nested(bbox_arrays, n, "bboxes", bbox_rows)) return nullptr;
        if (!rows_nested(keypoint_arrays, n, "keypoints", keypoint_rows)) return nullptr;

        std::vector<SampleViews> views;
        views.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            views.push_back({images[i].view(), views_of(extras[i]), views_of(masks[i])});
        }

        std::shared_ptr<ThreadPool> chosen;
        if (num_threads && *num_threads != 0) {
            chosen = pool(static_cast<std::size_t>(*num_threads));
            if (!chosen) return nullptr;
        }

        const PyPipeline* me = as_pipeline(self);
        const Pipeline& pipeline = *me->pipeline;
        std::vector<vc::Result<Output>> results;
        std::vector<std::optional<AugError>> refused(n);
        // A pool's job must not throw: a failure is carried back and raised
        // once the lock is held again.
        std::exception_ptr failure;
        {
            WithoutGil nogil;
            for (std::size_t i = 0; i < n; ++i) refused[i] = oversized_input_error(views[i]);
            // A refused sample runs as an empty input, which the core rejects at
            // once; its own error replaces that one below.
            auto make_input = [&](std::size_t i) -> Input {
                if (refused[i]) return Input{};
                return sample_input(views[i], bbox_rows[i], keypoint_rows[i]);
            };
            auto run = [&]() noexcept {
                try {
                    results = pipeline.apply_batch_with(n, seed, record, make_input);
                } catch (...) {
                    failure = std::current_exception();
                }
            };
            if (chosen) {
                chosen->install(run);
            } else {
                run();
            }
        }
        if (failure) std::rethrow_exception(failure);

        for (std::size_t i = 0; i < results.size(); ++i) {
            if (results[i].ok()) continue;
            const AugError& err = refused[i] ? *refused[i] : results[i].error();
            return raise_value_error(vc::text::format("sample {}: {}", i, err.display()));
        }
        Ref list(PyList_New(static_cast<Py_ssize_t>(results.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < results.size(); ++i) {
            PyObject* tuple = output_tuple(std::move(results[i]).value(), me->kp_cols);
            if (!tuple) return nullptr;
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), tuple);
        }
        return list.release();
    });
}

PyMethodDef pipeline_methods[] = {
    {"apply", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pipeline_apply)),
     METH_VARARGS | METH_KEYWORDS,
     "apply($self, image, masks=..., bboxes=None, keypoints=None, seed=None, record=False, "
     "extra_images=...)\n--\n\n"
     "Augment one sample. The GIL is released while the native code runs.\n"
     "Returns `(image, masks, bboxes, bbox_ids, keypoints, keypoint_ids, applied_json, seed, "
     "extra_images)`."},
    {"apply_batch",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pipeline_apply_batch)),
     METH_VARARGS | METH_KEYWORDS,
     "apply_batch($self, images, masks=None, bboxes=None, keypoints=None, seed=None, "
     "num_threads=None, record=False, extra_images=None)\n--\n\n"
     "Augment a batch in parallel with the GIL released. Sample `i`\n"
     "uses a seed derived from `(seed, i)`, independent of `num_threads`."},
    {"set_seed", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pipeline_set_seed)),
     METH_VARARGS | METH_KEYWORDS,
     "set_seed($self, seed=None)\n--\n\n"
     "Reset the random stream (`None` = reseed from entropy)."},
    {"next_seed", pipeline_next_seed, METH_NOARGS, "next_seed($self)\n--\n\n"},
    {"to_json", pipeline_to_json, METH_NOARGS, "to_json($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot pipeline_slots[] = {
    {Py_tp_doc, const_cast<char*>("_Pipeline(spec_json, seed=None)\n--\n\n"
                                  "Low-level pipeline. Use `vorns.Compose` instead.")},
    {Py_tp_new, reinterpret_cast<void*>(pipeline_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pipeline_dealloc)},
    {Py_tp_methods, pipeline_methods},
    {0, nullptr},
};

PyType_Spec pipeline_spec = {
    "vorns._vorns._Pipeline",
    static_cast<int>(sizeof(PyPipeline)),
    0,
    Py_TPFLAGS_DEFAULT,
    pipeline_slots,
};

// Built on the first request and kept for the life of the process.
PyObject* pipeline_type() {
    static PyObject* type = nullptr;
    if (!type) type = PyType_FromSpec(&pipeline_spec);
    return type;
}

// ---------------------------------------------------------------------------
// _validate_transform

PyObject* validate_transform(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* kwlist[] = {"spec_json", nullptr};
        PyObject* spec_obj = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_validate_transform",
                                         const_cast<char**>(kwlist), &spec_obj)) {
            return nullptr;
        }
        Ref bytes;
        std::string_view text;
        if (!convert_text(spec_obj, "spec_json", bytes, text)) return nullptr;
        auto read = vc::transforms::Transform::from_json(text);
        if (!read.ok()) {
            return raise_value_error("invalid transform parameters: " + read.error().display());
        }
        if (auto status = read.value().validate_at(0); !status.ok()) {
            return to_pyerr(std::move(status).error());
        }
        // A composition that would run too many transforms per sample is
        // refused where it is made, as a pipeline holding it would be.
        if (auto status = vc::transforms::check_run_budget(read.value()); !status.ok()) {
            return to_pyerr(std::move(status).error());
        }
        Py_RETURN_NONE;
    });
}

PyMethodDef module_functions[] = {
    {"_validate_transform",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(validate_transform)),
     METH_VARARGS | METH_KEYWORDS,
     "_validate_transform(spec_json)\n--\n\n"
     "Validate one transform's spec (JSON, as built by the Python classes). Raises `ValueError`\n"
     "naming the transform and the offending parameter. Called by every transform constructor, "
     "so\n"
     "invalid parameters fail where the transform is created."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Module start-up

int module_exec(PyObject* module) {
    return guarded<int>(-1, [&]() -> int {
        if (!PyModule_Check(module)) {
            PyErr_Format(PyExc_TypeError, "expected a module object, got '%s'",
                         type_name(module).c_str());
            return -1;
        }
        PyObject* type = pipeline_type();
        if (!type) return -1;
        Py_INCREF(type);
        if (PyModule_AddObject(module, "_Pipeline", type) < 0) {
            Py_DECREF(type);
            return -1;
        }
        if (PyModule_AddFunctions(module, module_functions) < 0) return -1;
        if (PyModule_AddStringConstant(module, "__version__", "0.1.0") < 0) return -1;
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vorns", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace _vorns

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vorns(void) {
    return PyModuleDef_Init(&_vorns::module_def);
}
