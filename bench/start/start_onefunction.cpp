// A library of one function, for start_empty_onefunction: what linking any
// shared library costs a process, the least that linking
// libCommonPreferences.so can cost.
int StartOneFunction() { return 0; }
