# Profile-guided code for the software encoder (swe, primitives).
#
# The encoder's macroblock path is several times the size of the processor's
# instruction cache; compiled with the branch and call counts of a training
# run, GCC lays out each function's hot path straight, moves the cold code
# aside and decides inlining and loop shapes by where the time goes. The
# code means the same: every output bit stays as it is.
#
# The training build is a second build of the test host, with instrumented
# swe and primitives, in <build>/profile-training (a copy of this project
# configured with SWE_PROFILE_STAGE=training). It codes a few frames of the
# benchmarks' camera pan (made at build time, tools/train-profile.sh) in
# every processor slot, and this build's swe and primitives are compiled
# with the counts it wrote. Untrained code (slots or modes the run does not
# reach) keeps its normal optimisation (-fprofile-partial-training).
#
# The counts are found by the object files' paths relative to their build
# folder (-fprofile-prefix-path), which are the same in both builds.

option(SWE_PROFILE_GUIDED "Compile the software encoder with the counts of a training run (needs ffmpeg, and Wine for the Windows build)" ON)
set(SWE_PROFILE_STAGE "" CACHE STRING "Internal: 'training' in the instrumented build of the training run")
mark_as_advanced(SWE_PROFILE_STAGE)

# The options of the training build's swe and primitives, and of the programs
# that link them. <counts> is where the training run writes its counts.
function(swe_profile_training_options counts)
  foreach(target swe primitives)
    target_compile_options(${target} PRIVATE -fprofile-generate=${counts}
      -fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-update=atomic)
  endforeach()
  target_link_options(swe INTERFACE -fprofile-generate)
endfunction()

# Sets up the training build, its run and this build's use of its counts.
#   swe_profile_guided(<host> <runner>)
# <host>: the test host's path inside a build folder; <runner>: the program
# that runs it ("" to run it directly).
function(swe_profile_guided host runner)
  if(NOT SWE_PROFILE_GUIDED)
    return()
  endif()
  find_program(SWE_PROFILE_FFMPEG ffmpeg)
  if(NOT SWE_PROFILE_FFMPEG)
    message(NOTICE "ffmpeg not found: the software encoder is built without profile-guided code "
                   "(its training clip is made with ffmpeg). -DSWE_PROFILE_GUIDED=OFF silences this.")
    return()
  endif()
  if(runner)
    find_program(SWE_PROFILE_WINE wine)
    if(NOT SWE_PROFILE_WINE)
      message(NOTICE "wine not found: the software encoder is built without profile-guided code "
                     "(its training run needs Wine). -DSWE_PROFILE_GUIDED=OFF silences this.")
      return()
    endif()
  endif()

  include(ExternalProject)
  set(training ${CMAKE_BINARY_DIR}/profile-training)
  set(counts ${training}/counts)
  set(toolchain)
  if(CMAKE_TOOLCHAIN_FILE)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  endif()
  # The training build's default target is the test host and what it links.
  ExternalProject_Add(swe_profile_training_build
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
    BINARY_DIR ${training}
    PREFIX ${training}/steps
    CMAKE_ARGS ${toolchain} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DSWE_PROFILE_STAGE=training
               -DSWE_PROFILE_COUNTS=${counts}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${training}/${host})
  # The run writes the options that read its counts into a response file, or
  # an empty one when it fails (the encoder is then built as without it). The
  # response file changes only when its options do, a stamp of an object's
  # count file only when those counts do (tools/train-profile.sh); the run
  # itself is marked done by its own stamp.
  set(options ${training}/profile-use.rsp)
  set(stamps ${training}/count-stamps)
  set(trained ${training}/trained.stamp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/train-profile.sh)
  add_custom_command(OUTPUT ${trained}
    BYPRODUCTS ${options}
    COMMAND bash ${script} "${runner}" ${training}/${host} ${training}/clips ${counts} ${options}
            ${CMAKE_BINARY_DIR} ${stamps}
    COMMAND ${CMAKE_COMMAND} -E touch ${trained}
    DEPENDS swe_profile_training_build ${training}/${host} ${script}
    COMMENT "Training run of the software encoder's profile (every processor slot)"
    VERBATIM)
  add_custom_target(swe_profile DEPENDS ${trained})

  foreach(target swe primitives)
    add_dependencies(${target} swe_profile)
    target_compile_options(${target} PRIVATE @${options})
    # An object recompiles when the options change or its own counts do. A
    # count file is named by its object's path with '#' for '/'; every
    # source has a stamp from the start, trained or not.
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(objects ${target} BINARY_DIR)
    file(RELATIVE_PATH objects ${CMAKE_BINARY_DIR} ${objects}/CMakeFiles/${target}.dir)
    foreach(source ${sources})
      if(NOT IS_ABSOLUTE ${source})
        set(source ${folder}/${source})
      endif()
      file(RELATIVE_PATH name ${folder} ${source})
      if(name MATCHES "^\\.\\./")
        message(FATAL_ERROR "${source}: outside ${folder}, its object's count file has another name")
      endif()
      string(REPLACE "/" "#" stamp "${objects}/${name}.stamp")
      set(stamp ${stamps}/${stamp})
      if(NOT EXISTS ${stamp})
        file(WRITE ${stamp} "")
      endif()
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${options};${stamp}")
    endforeach()
  endforeach()
endfunction()
