# Dependencies of the Windows cross build, from Debian's packages of the build
# machine. The header-only libraries (CLI11, nlohmann-json, Boost's headers,
# atomic_queue, moodycamel) do not depend on the platform, but their directory
# is /usr/include, which must not come before MinGW's own C library headers;
# so a folder of links to just those trees stands in for it. GoogleTest is
# built from Debian's source package with the same toolchain.
#
# find_package looks at <Package>_DIR first: each package's config file here
# defines the imported target that the build links to.

set(RB_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${RB_HOST_HEADERS})
foreach(tree CLI nlohmann boost atomic_queue concurrentqueue)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: run scripts/deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${RB_HOST_HEADERS}/${tree} SYMBOLIC)
endforeach()

foreach(package CLI11 nlohmann_json Boost GTest)
  set(${package}_DIR ${CMAKE_CURRENT_LIST_DIR}/packages CACHE PATH "" FORCE)
endforeach()
