"""Holds a file open the way an editor or a virus scan does on Windows: CreateFileW without
FILE_SHARE_DELETE, so that the file cannot be replaced. Prints "held TIME" once it holds it and
"released TIME" once it let go (TIME: time.time()).

Run as: python holder.py PATH SECONDS
"""
import ctypes
import sys
import time
from ctypes import wintypes

GENERIC_READ = 0x80000000
FILE_SHARE_READ, FILE_SHARE_WRITE = 1, 2
OPEN_EXISTING = 3
FILE_ATTRIBUTE_NORMAL = 0x80
INVALID_HANDLE_VALUE = wintypes.HANDLE(-1).value

kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
kernel32.CreateFileW.restype = wintypes.HANDLE
kernel32.CreateFileW.argtypes = [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, wintypes.LPVOID,
                                 wintypes.DWORD, wintypes.DWORD, wintypes.HANDLE]
kernel32.CloseHandle.argtypes = [wintypes.HANDLE]

path, seconds = sys.argv[1], float(sys.argv[2])
handle = kernel32.CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, None, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, None)
if handle == INVALID_HANDLE_VALUE:
    sys.exit("CreateFileW failed: %d" % ctypes.get_last_error())
print("held", time.time(), flush=True)
time.sleep(seconds)
kernel32.CloseHandle(handle)
print("released", time.time(), flush=True)
