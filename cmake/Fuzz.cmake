# velmar_add_fuzzer(<name> <source> [LIBRARIES <lib>...] [DEPENDS <target>...])
# A libFuzzer target from one source file, linking the libraries it fuzzes;
# built only with VELMAR_FUZZ (clang). scripts/fuzz.sh finds its seeds in
# the source's folder, corpus_<name without "fuzz_"> or corpus.
function(velmar_add_fuzzer name source)
  cmake_parse_arguments(PARSE_ARGV 2 FUZZER "" "" "LIBRARIES;DEPENDS")
  if(NOT VELMAR_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${FUZZER_LIBRARIES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(FUZZER_DEPENDS)
    add_dependencies(${name} ${FUZZER_DEPENDS})
  endif()
endfunction()
