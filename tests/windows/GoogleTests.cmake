# The GoogleTest suite cross-built for Windows, run under Wine through the toolchain's emulator
# (tests/windows/wine-run.sh). Configure the Windows build with -DVELUNORA_BUILD_TESTS=ON.
#
# It holds the test files that need neither POSIX processes (posix_spawn, fork) nor LV2 nor a JACK
# server: the renderer's command-line tests, the loudness tests that drive it, the JACK test, the
# LV2 host test and the hosted-format tests stay on Linux (the Windows VST3 is hosted by
# tests/windows/check_hosted_vst3.sh instead). The allocation counter, which interposes glibc's
# allocator, counts nothing here. A few tests more are filtered out below.

# Debian's googletest package ships the framework's sources; they are built for Windows here.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

set(VELUNORA_WINDOWS_TEST_SOURCES
    BatteryTest.cpp
    BusCompressorTest.cpp
    CompressorGainComputerTest.cpp
    EditorTest.cpp
    FastTanhTest.cpp
    InputConditionerTest.cpp
    LatencyTest.cpp
    Lv2ParameterAnnouncerTest.cpp
    OutputStageTest.cpp
    ParametersTest.cpp
    PipelinedBiquadsTest.cpp
    PolyphaseOversamplerTest.cpp
    ProcessorTest.cpp
    ProtectionLimiterTest.cpp
    RealtimeSafetyTest.cpp
    StateTest.cpp
    ToneTiltTest.cpp
    TubeSaturationTest.cpp
    VoiceChainTest.cpp)

add_executable(velunora_tests TestMain.cpp TestSignals.cpp AllocationCounter.cpp ${VELUNORA_WINDOWS_TEST_SOURCES})
target_link_libraries(velunora_tests PRIVATE velunora_core velunora_render_core velunora_warnings GTest::gtest)
target_include_directories(velunora_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(velunora_tests PRIVATE
    VELUNORA_RENDER_PATH="$<TARGET_FILE:velunora-render>"
    VELUNORA_VERSION="${PROJECT_VERSION}"
    VELUNORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(velunora_tests velunora-render)

add_executable(velunora_editor_shutdown_probe EditorShutdownProbe.cpp)
target_link_libraries(velunora_editor_shutdown_probe PRIVATE velunora_core velunora_warnings)
target_compile_definitions(velunora_tests PRIVATE VELUNORA_EDITOR_SHUTDOWN_PROBE_PATH="$<TARGET_FILE:velunora_editor_shutdown_probe>")
add_dependencies(velunora_tests velunora_editor_shutdown_probe)

# Left out here, each for a reason of the platform, not of the product:
# - the editor tests that read back the text drawn (EditorTest.MeterDraws..., CaptionsAre...,
#   EveryCaptionCharacter..., EditorTypeface.IsTheDefault...) rely on the FreeType typeface the
#   framework uses on Linux: glyph numbers that are the characters' code points, and the face
#   named "VL PGothic". On Windows the framework's GDI typeface numbers glyphs by the font's own
#   indices and names the face "VL PGothic Regular". The Windows standalone's screenshot
#   (tests/windows/check_standalone.sh) shows the captions drawn;
# - EditorLifetime.FrameworkShutsDown... replays the threads of the framework's LV2 wrapper on
#   Linux (the message thread moving between threads); there is no LV2 on Windows, and the
#   framework's Windows message window cannot move threads;
# - the two RealtimeSafety tests count allocations and locks, which the counter cannot do here.
set(windowsOnlyFilter "-EditorTest.MeterDrawsTheBarToTwelveDbAndTheValueWithOneDecimal"
    ":EditorTest.CaptionsAreRenderedAsGlyphsNotBlanks"
    ":EditorTest.EveryCaptionCharacterHasAnOutlineInTheFaceTextIsDrawnWith"
    ":EditorTypeface.IsTheDefaultOnlyWhileAnEditorIsOpen"
    ":EditorLifetime.FrameworkShutsDownWithoutAssertionsOffTheMessageThreadAfterAnEditorClosed"
    ":RealtimeSafety.*")
string(JOIN "" windowsOnlyFilter ${windowsOnlyFilter})

# One process for the whole suite: every program started under Wine costs a moment of its own.
add_test(NAME Windows.GoogleTestSuite COMMAND velunora_tests "--gtest_filter=${windowsOnlyFilter}")
set_tests_properties(Windows.GoogleTestSuite PROPERTIES TIMEOUT 900)
