# The Windows window's run-time files: Qt's DLLs, the MinGW C++ run-time
# they link, the windows platform plugin, the Windows style and Qt's own
# Chinese texts, copied beside the programs of the build (so fenlio.exe and
# the QtTest programs run under wine as they are) and installed beside
# fenlio.exe. The layout is the one Qt looks in by itself: plugins in
# platforms/ and styles/ beside the program, translations/ beside it for
# QtTranslations.
set(_bin ${CMAKE_BINARY_DIR}/bin)

# Qt's DLLs link the compiler's shared run-time; its DLLs come from the
# compiler's own folders.
set(FENLIO_MINGW_RUNTIME_DLLS "")
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_found}" OR NOT EXISTS "${_found}")
    message(FATAL_ERROR "the MinGW run-time ${_dll}, which Qt's DLLs need, is not where ${CMAKE_CXX_COMPILER} says")
  endif()
  list(APPEND FENLIO_MINGW_RUNTIME_DLLS "${_found}")
endforeach()

# Qt's translations are data: the host's copy (Debian qt6-translations-l10n).
find_file(FENLIO_QTBASE_ZH_CN qtbase_zh_CN.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT FENLIO_QTBASE_ZH_CN)
  message(FATAL_ERROR "qtbase_zh_CN.qm not found in /usr/share/qt6/translations (Debian package qt6-translations-l10n)")
endif()

set(_qt_dlls $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Network>)
set(_platforms $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
if(TARGET Qt6::QOffscreenIntegrationPlugin)
  # The QtTest programs that need no real window run on it.
  set(_test_platforms $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>)
endif()
set(_styles $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)

add_custom_target(fenlio_windows_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_bin}/platforms ${_bin}/styles ${_bin}/translations
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_qt_dlls} $<TARGET_FILE:Qt6::Test> ${FENLIO_MINGW_RUNTIME_DLLS} ${_bin}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_platforms} ${_test_platforms} ${_bin}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_styles} ${_bin}/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${FENLIO_QTBASE_ZH_CN} ${_bin}/translations
  COMMENT "Qt's run-time beside the Windows programs"
  VERBATIM)

install(FILES ${_qt_dlls} ${FENLIO_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_platforms} DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
install(FILES ${_styles} DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
install(FILES ${FENLIO_QTBASE_ZH_CN} DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)
