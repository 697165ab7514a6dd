# The window: the Qt half of the platform layer, the custom controls, the pages and the shell.
find_package(Qt6 REQUIRED COMPONENTS Gui Widgets Test)

file(GLOB RAVMO_GUI_SOURCES CONFIGURE_DEPENDS
    src/platform/gui/*.cpp src/platform/gui/*.h
    src/controls/*.cpp src/controls/*.h
    src/text_dedup/*_page.cpp src/text_dedup/*_page.h
    src/file_dedup/*_page.cpp src/file_dedup/*_page.h
    src/split_dedup/*_page.cpp src/split_dedup/*_page.h
    src/app/*.cpp src/app/*.h)
list(FILTER RAVMO_GUI_SOURCES EXCLUDE REGEX "src/app/main\\.cpp$")

add_library(ravmo_gui STATIC ${RAVMO_GUI_SOURCES})
set_target_properties(ravmo_gui PROPERTIES AUTOMOC ON)
target_include_directories(ravmo_gui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ravmo_gui PUBLIC ravmo_core Qt6::Widgets)

# The embedded pictures are drawn by our own program at build time and compiled in as
# resources (":/pictures/500.png" ...). It runs offscreen and needs a CJK font for the badge.
add_executable(ravmo_picture_maker src/app/resources/picture_maker.cpp)
target_link_libraries(ravmo_picture_maker PRIVATE Qt6::Gui)
set(RAVMO_PICTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/pictures)
set(RAVMO_PICTURES)
foreach(_name 500 501 502 503 504 505 icon)
    list(APPEND RAVMO_PICTURES ${RAVMO_PICTURE_DIR}/${_name}.png)
endforeach()
# The same program draws the icon at the sizes of the hicolor icon theme, for installing.
set(RAVMO_ICON_THEME_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor)
set(RAVMO_THEME_ICONS)
foreach(_size 16 22 24 32 48 64 128 256 512)
    list(APPEND RAVMO_THEME_ICONS ${RAVMO_ICON_THEME_DIR}/${_size}x${_size}/apps/${RAVMO_APP_ID}.png)
endforeach()
add_custom_command(
    OUTPUT ${RAVMO_PICTURES} ${RAVMO_THEME_ICONS}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:ravmo_picture_maker> ${RAVMO_PICTURE_DIR}
            ${RAVMO_ICON_THEME_DIR} ${RAVMO_APP_ID}
    DEPENDS ravmo_picture_maker
    COMMENT "Drawing the embedded pictures and the theme icons"
    VERBATIM)
add_custom_target(ravmo_theme_icons ALL DEPENDS ${RAVMO_THEME_ICONS})
qt_add_resources(ravmo_gui ravmo_pictures
    PREFIX /pictures
    BASE ${RAVMO_PICTURE_DIR}
    FILES ${RAVMO_PICTURES})

if(EXISTS ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
    add_executable(ravmo src/app/main.cpp)
    target_link_libraries(ravmo PRIVATE ravmo_gui)
    target_compile_definitions(ravmo PRIVATE RAVMO_APP_ID="${RAVMO_APP_ID}")
endif()
