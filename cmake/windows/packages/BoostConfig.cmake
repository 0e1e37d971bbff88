# Boost's headers only: the peer (Boost.Lockfree) needs no compiled library.
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers SYSTEM INTERFACE ${RB_HOST_HEADERS})
endif()
set(Boost_FOUND TRUE)
