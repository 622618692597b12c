# Clipping and projection: the clip chain's stages and the projection stages,
# part of the platform-free core.
target_sources(qd_core PRIVATE core/clip.cpp core/clipprojection.cpp)

if(MM_BUILD_TESTS)
  mm_add_test(qd_clip_tests SOURCES tests/clip_tests.cpp LIBS qd_core)
endif()
mm_add_fuzzer(qd_clip SOURCES fuzz/qd_clip.cpp LIBS qd_core)
