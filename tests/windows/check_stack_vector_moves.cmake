# SPDX-License-Identifier: MIT
# Fails on any aligned move of a vector register to or from the stack in the
# checksum kernels (the core library) or the program: Windows only promises a
# 16-byte aligned stack, and such a move of a 32- or 64-byte register faults
# on one. PROBE holds aligned moves that the kernels' assembler options must
# have made unaligned, so the check also fails where those options are gone.
#   cmake -DOBJDUMP=<objdump> -DPROBE=<probe.a> -DCORE=<core.a> -DPROGRAM=<program.exe>
#         -P check_stack_vector_moves.cmake
set(aligned_on_stack "[ \t]vmov(dqa|dqa32|dqa64|aps|apd)[ \t][^\n]*%r[sb]p[^\n]*")
set(unaligned_on_stack "[ \t]vmov(dqu|dqu32|dqu64|ups|upd)[ \t][^\n]*%r[sb]p")

set(failed "")
foreach(file IN ITEMS "${PROBE}" "${CORE}" "${PROGRAM}")
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${file}"
    OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${file} failed: ${status}")
  endif()
  string(REGEX MATCHALL "${aligned_on_stack}" aligned "${dump}")
  list(LENGTH aligned count)
  message(STATUS "${file}: ${count} aligned vector moves on the stack")
  foreach(move IN LISTS aligned)
    message(STATUS "  ${move}")
  endforeach()
  if(count GREATER 0)
    list(APPEND failed "${file}")
  endif()
  if(file STREQUAL PROBE)
    string(REGEX MATCHALL "${unaligned_on_stack}" unaligned "${dump}")
    list(LENGTH unaligned moves)
    message(STATUS "${file}: ${moves} unaligned vector moves on the stack")
    if(moves LESS 5)
      message(FATAL_ERROR "${PROBE} should hold its five moves, unaligned, and the spills: "
        "is it the probe, built with the kernels' options?")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "aligned vector moves on the stack (a fault on Windows) in: ${failed}")
endif()
