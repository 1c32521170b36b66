# The grammars of every language but Ruby (whose patched scanner is built in
# CMakeLists.txt): each npm package's generated parser and external scanner
# as a static library (named in KNOT_GRAMMARS), optimised and never sanitised
# like the runtime, and its highlight queries copied into the build folder's
# grammar/ (as installed), where the executable looks for them.
#
# The parser tables of the large grammars are compiled at KNOT_PARSER_OPT;
# the scanners, where the time goes per byte, always at -O2.
set(KNOT_PARSER_OPT -O2 CACHE STRING "optimisation of the grammars' generated parser tables")

# The queries folder of an npm package (relative to node_modules), copied
# to the same place under grammar/ at configure time and installed there.
function(knot_grammar_queries package)
  file(GLOB queries ${NODE_MODULES}/${package}/queries/*.scm)
  foreach(query ${queries})
    get_filename_component(name ${query} NAME)
    configure_file(${query} ${CMAKE_BINARY_DIR}/grammar/${package}/queries/${name} COPYONLY)
    install(FILES ${query} DESTINATION grammar/${package}/queries)
  endforeach()
endfunction()

# tree_sitter_<name>: the grammar in node_modules/<src> (its parser.c, and its
# scanner.c when there is one).
function(knot_grammar name src)
  set(dir ${NODE_MODULES}/${src})
  if(NOT EXISTS ${dir}/parser.c)
    message(FATAL_ERROR "npm package missing: ${dir}/parser.c; run `make deps`")
  endif()
  set(sources ${dir}/parser.c)
  if(EXISTS ${dir}/scanner.c)
    list(APPEND sources ${dir}/scanner.c)
    set_source_files_properties(${dir}/scanner.c PROPERTIES COMPILE_OPTIONS -O2)
  endif()
  set_source_files_properties(${dir}/parser.c PROPERTIES COMPILE_OPTIONS "${KNOT_PARSER_OPT}")
  add_library(tree_sitter_${name} STATIC ${sources})
  target_include_directories(tree_sitter_${name} PRIVATE ${dir})
  target_compile_options(tree_sitter_${name} PRIVATE -g0 -w)
  set(KNOT_GRAMMARS ${KNOT_GRAMMARS} tree_sitter_${name} PARENT_SCOPE)
endfunction()

knot_grammar(python tree-sitter-python/src)
knot_grammar(c tree-sitter-c/src)
knot_grammar(cpp tree-sitter-cpp/src)
knot_grammar(javascript tree-sitter-javascript/src)
knot_grammar(typescript tree-sitter-typescript/typescript/src)
knot_grammar(tsx tree-sitter-typescript/tsx/src)
knot_grammar(json tree-sitter-json/src)
knot_grammar(bash tree-sitter-bash/src)
knot_grammar(go tree-sitter-go/src)
knot_grammar(rust tree-sitter-rust/src)
knot_grammar(java tree-sitter-java/src)
knot_grammar(css tree-sitter-css/src)
knot_grammar(html tree-sitter-html/src)
knot_grammar(yaml @tree-sitter-grammars/tree-sitter-yaml/src)

# The queries the languages' rows name (src/language.cc): each package's own,
# and those of the packages C++ and TypeScript combine theirs with.
foreach(package tree-sitter-python tree-sitter-c tree-sitter-cpp tree-sitter-cpp/node_modules/tree-sitter-c
    tree-sitter-javascript tree-sitter-typescript tree-sitter-typescript/node_modules/tree-sitter-javascript
    tree-sitter-json tree-sitter-bash tree-sitter-go tree-sitter-rust tree-sitter-java tree-sitter-css
    tree-sitter-html @tree-sitter-grammars/tree-sitter-yaml)
  knot_grammar_queries(${package})
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/grammar/theme.txt ${CMAKE_BINARY_DIR}/grammar/theme.txt COPYONLY)
install(FILES ${CMAKE_SOURCE_DIR}/grammar/theme.txt DESTINATION grammar)
