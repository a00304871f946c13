# Fails when EXE imports any of the per-monitor DPI functions directly: they
# exist only since Windows 10 1607, and the program must still start on the
# older systems its manifest names, so it looks them up at run time.
# Usage: cmake -DOBJDUMP=... -DEXE=... -P check_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE imports RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}")
endif()
foreach(call IN ITEMS GetDpiForWindow GetDpiForSystem AdjustWindowRectExForDpi
                      SetThreadDpiAwarenessContext SetProcessDpiAwarenessContext
                      GetSystemMetricsForDpi EnableNonClientDpiScaling)
  if(imports MATCHES "[ \t]${call}\n")
    message(FATAL_ERROR "${EXE} imports ${call} directly")
  endif()
endforeach()
if(NOT imports MATCHES "USER32.dll")
  message(FATAL_ERROR "no import table read from ${EXE}")
endif()
message(STATUS "${EXE}: no per-monitor DPI function imported directly")
