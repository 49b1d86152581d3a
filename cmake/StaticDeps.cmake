# rz_grpc: the RPC runtime (gRPC, protobuf, and what they pull in), linked by
# whatever talks gRPC. By default its archives are linked into the programs:
# the package then installs on other releases than the build machine's, and an
# API command starts without loading some fifty shared libraries. OpenSSL, zlib
# and the C and C++ runtimes stay shared (security updates come from the system).
# RIZEVEV_STATIC_DEPS=OFF links the system's shared libraries instead, and so
# do sanitizer builds, which ship nowhere and whose leak suppressions name the
# libraries (tests/lsan.supp).
add_library(rz_grpc INTERFACE)
# rz_yaml: yaml-cpp (the kubeconfig), likewise.
add_library(rz_yaml INTERFACE)
if(NOT RIZEVEV_STATIC_DEPS OR RIZEVEV_SANITIZE)
  # re2 comes with gRPC; the emulator matches the schema's patterns with it.
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  target_link_libraries(rz_grpc INTERFACE gRPC::grpc++ protobuf::libprotobuf PkgConfig::RE2)
  pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
  target_link_libraries(rz_yaml INTERFACE PkgConfig::YAMLCPP)
  return()
endif()

# The archives in the order pkg-config gives for a static link; the group lets
# the linker rescan them, since abseil's archives refer to one another in cycles.
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l grpc++ protobuf
                OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(libs UNIX_COMMAND "${libs}")
set(archives)
set(shared)
foreach(lib ${libs})
  string(REGEX REPLACE "^-l" "" name "${lib}")
  if(name MATCHES "^(grpc|gpr|upb|address_sorting|re2|cares|absl_|protobuf)")
    find_library(archive_${name} lib${name}.a REQUIRED NO_CACHE)
    list(APPEND archives ${archive_${name}})
  elseif(lib MATCHES "^-l")
    list(APPEND shared ${lib})
  endif()
endforeach()
list(REMOVE_DUPLICATES archives)
list(REMOVE_DUPLICATES shared)
string(REPLACE ";" "," group "${archives}")
target_link_libraries(rz_grpc INTERFACE "$<LINK_GROUP:RESCAN,${group}>" ${shared} Threads::Threads)

# yaml-cpp's archive, found by its file name (pkg-config names only the library).
pkg_check_modules(YAMLCPP REQUIRED yaml-cpp)
find_library(YAMLCPP_ARCHIVE libyaml-cpp.a HINTS ${YAMLCPP_LIBRARY_DIRS} REQUIRED NO_CACHE)
target_include_directories(rz_yaml INTERFACE ${YAMLCPP_INCLUDE_DIRS})
target_link_libraries(rz_yaml INTERFACE ${YAMLCPP_ARCHIVE})
