# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags for Release builds, without its -O2 and -g: ours keep -O3 and
# -ffp-contract=off, and nothing here may bring -march=native. Sanitizer builds stay as they are.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR VELTANE_ASAN OR VELTANE_TSAN)
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  return()
endif()

function(veltane_dpkg_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-O.*|^-g.*|^-march=.*|^-mtune=.*")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

veltane_dpkg_flags(CPPFLAGS VELTANE_HARDEN_CPP)
veltane_dpkg_flags(CXXFLAGS VELTANE_HARDEN_CXX)
veltane_dpkg_flags(LDFLAGS VELTANE_HARDEN_LD)
add_compile_options(${VELTANE_HARDEN_CPP} ${VELTANE_HARDEN_CXX})
add_link_options(${VELTANE_HARDEN_LD})
