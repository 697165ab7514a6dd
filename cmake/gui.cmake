# The window: the Qt half of the platform layer, the custom controls, the pages and the shell.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

file(GLOB RAVMO_GUI_SOURCES CONFIGURE_DEPENDS
    src/platform/gui/*.cpp src/platform/gui/*.h
    src/controls/*.cpp src/controls/*.h
    src/text_dedup/*_page.cpp src/text_dedup/*_page.h
    src/file_dedup/*_page.cpp src/file_dedup/*_page.h
    src/split_dedup/*_page.cpp src/split_dedup/*_page.h
    src/app/*.cpp src/app/*.h)
list(FILTER RAVMO_GUI_SOURCES EXCLUDE REGEX "src/app/main\\.cpp$")
file(GLOB RAVMO_GUI_RESOURCES CONFIGURE_DEPENDS src/app/resources/*.qrc)

add_library(ravmo_gui STATIC ${RAVMO_GUI_SOURCES} ${RAVMO_GUI_RESOURCES})
set_target_properties(ravmo_gui PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(ravmo_gui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ravmo_gui PUBLIC ravmo_core Qt6::Widgets)

if(EXISTS ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
    add_executable(ravmo src/app/main.cpp)
    target_link_libraries(ravmo PRIVATE ravmo_gui)
endif()
