// The extension module _vorns: converts Python arguments and NumPy arrays to
// the core's values, runs the core with the interpreter lock released, and
// converts results and errors back. Nothing here computes pixels.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int module_exec(PyObject* module) {
    if (PyModule_AddStringConstant(module, "__version__", "0.1.0") < 0) return -1;
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vorns", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vorns(void) {
    return PyModuleDef_Init(&module_def);
}
