# jsoncpp: Debian's package on the native build; for the DLL, the same Debian source
# release compiled here with the cross compiler and linked in statically, and so for the
# fuzz targets, whose coverage has to reach into the parser.
if(NOT WIN32 AND NOT VK71_FUZZ)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
    add_library(vk71_jsoncpp INTERFACE)
    target_link_libraries(vk71_jsoncpp INTERFACE PkgConfig::JSONCPP)
    return()
endif()

set(VK71_JSONCPP_CACHE ${CMAKE_BINARY_DIR}/_deps/jsoncpp)
if(NOT EXISTS ${VK71_JSONCPP_CACHE}/source/src/lib_json/json_value.cpp)
    message(STATUS "Fetching the jsoncpp source package")
    execute_process(
        COMMAND bash ${PROJECT_SOURCE_DIR}/tools/fetch-jsoncpp.sh ${VK71_JSONCPP_CACHE}
        RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
        message(FATAL_ERROR "Could not fetch the jsoncpp source package")
    endif()
endif()

set(src ${VK71_JSONCPP_CACHE}/source)
add_library(vk71_jsoncpp STATIC
    ${src}/src/lib_json/json_reader.cpp
    ${src}/src/lib_json/json_value.cpp
    ${src}/src/lib_json/json_writer.cpp)
target_include_directories(vk71_jsoncpp SYSTEM PUBLIC ${src}/include)
target_include_directories(vk71_jsoncpp PRIVATE ${src}/src/lib_json)
target_compile_options(vk71_jsoncpp PRIVATE -ffunction-sections -fdata-sections)
if(WIN32)
    # jsoncpp includes <iostream> only for error output that its exceptions replace. Its
    # static stream object would flush the standard streams when the DLL is unloaded,
    # through the runtime's thread-local storage, whose key table (a lock of two
    # semaphores) and record of the unloading thread would then stay for good: the
    # header's guard is set, so that it adds nothing.
    target_compile_definitions(vk71_jsoncpp PRIVATE _GLIBCXX_IOSTREAM)
endif()
