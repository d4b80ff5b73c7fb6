"""The C++ module through its entry points, one folder per folder of src/."""
