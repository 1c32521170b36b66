; Highlight query for tree-sitter-ruby 0.23, with knot's dark theme.
;
; A theme line is two semicolons, then the foreground and background colours,
; then the bold, italic and underline flags (0 or 1) and a priority; it styles
; the next capture name that has not appeared before it. Background 000000 is
; the terminal's own. Where captures nest the higher priority shows, so the
; ladder is: string-like containers 10, interpolated code 20, string text 25,
; escapes and heredoc delimiters 30, operators 35, ordinary code 40 to 47,
; interpolation delimiters 50, comments 60. Never write a capture-like word in
; a comment here: the theme loader counts capture names wherever they appear.

; ---------------------------------------------------------------- comments

;; #7C8599 #000000 0 1 0 60
(comment) @comment
(uninterpreted) @comment

; A =begin ... =end block is documentation rather than a remark.
;; #8FA876 #000000 0 1 0 61
((comment) @comment.documentation
  (#match? @comment.documentation "=begin[\\s\\S]*"))

; ---------------------------------------------------------------- keywords

;; #C792EA #000000 0 0 0 40
[
  "alias"
  "begin"
  "class"
  "do"
  "end"
  "module"
  "then"
  "undef"
  "BEGIN"
  "END"
  "defined?"
] @keyword

;; #C792EA #000000 1 0 0 40
"def" @keyword.function

;; #F78CC0 #000000 0 0 0 40
[
  "if"
  "unless"
  "else"
  "elsif"
  "case"
  "when"
  "in"
  "while"
  "until"
  "for"
  "return"
  "next"
  "break"
  "redo"
  "retry"
  "yield"
  "rescue"
  "ensure"
] @keyword.control

; Above the plain operator colour: "and", "or" and "not" are also the
; operator of their binary or unary node.
;; #89DDFF #000000 0 1 0 42
[
  "and"
  "or"
  "not"
] @keyword.operator

; ---------------------------------------------------------------- methods

;; #82AAFF #000000 1 0 0 46
(method name: _ @function.method)
(singleton_method name: _ @function.method)
(alias name: (identifier) @function.method)
(alias alias: (identifier) @function.method)
(undef (identifier) @function.method)

;; #7FB4FF #000000 0 0 0 40
(call method: (identifier) @function.call)
(call method: (constant) @function.call)

; Kernel and Module methods that read like keywords, and the keywords that
; this grammar reads as identifiers (__FILE__ and its kin). One pattern for
; both: every identifier matches it, and that costs a query walk dearly.
;; #4FD6BE #000000 0 0 0 45
((identifier) @function.builtin
  (#match? @function.builtin "raise|fail|require|require_relative|load|include|extend|prepend|attr_reader|attr_writer|attr_accessor|private|protected|public|module_function|private_constant|puts|print|lambda|proc|loop|catch|throw|block_given\\?|__(FILE|LINE|ENCODING|dir|method|callee)__"))

; ---------------------------------------------------------------- parameters

;; #FFB86C #000000 0 1 0 47
(method_parameters (identifier) @variable.parameter)
(lambda_parameters (identifier) @variable.parameter)
(block_parameters (identifier) @variable.parameter)
(destructured_parameter (identifier) @variable.parameter)
(optional_parameter name: (identifier) @variable.parameter)
(splat_parameter name: (identifier) @variable.parameter)
(hash_splat_parameter name: (identifier) @variable.parameter)
(block_parameter name: (identifier) @variable.parameter)
(keyword_parameter name: (identifier) @variable.parameter ":" @variable.parameter)
(exception_variable (identifier) @variable.parameter)
(forward_parameter) @variable.parameter

; ---------------------------------------------------------------- variables

;; #F07178 #000000 0 0 0 40
(instance_variable) @variable.instance

;; #FF5370 #000000 0 0 0 40
(class_variable) @variable.class

;; #F5A97F #000000 0 0 0 40
(global_variable) @variable.global

;; #FFCB6B #000000 0 1 0 40
[
  (self)
  (super)
] @variable.builtin

; ---------------------------------------------------------------- constants

; CamelCase constants are mostly class and module names.
;; #FFCB6B #000000 0 0 0 40
(constant) @type

;; #F78C6C #000000 1 0 0 45
((constant) @constant
  (#match? @constant "[A-Z][A-Z0-9_]*"))

;; #FF9E64 #000000 0 0 0 40
[
  (nil)
  (file)
  (line)
  (encoding)
] @constant.builtin

;; #FF9E64 #000000 1 0 0 40
[
  (true)
  (false)
] @boolean

;; #F78C6C #000000 0 0 0 40
[
  (integer)
  (rational)
  (complex)
] @number

;; #F78C6C #000000 0 0 0 40
(float) @number.float

; ---------------------------------------------------------------- symbols

;; #89DDFF #000000 0 0 0 10
[
  (delimited_symbol)
  (symbol_array)
] @string.special.symbol

; A plain symbol holds nothing else, so it ranks with code: inside an
; interpolation it keeps its colour.
;; #89DDFF #000000 0 0 0 40
(simple_symbol) @string.special.symbol.simple

; A hash key written key: is a symbol; its colon belongs to it.
;; #80CBC4 #000000 0 0 0 40
(hash_key_symbol) @property
(pair key: (hash_key_symbol) ":" @property)

; ---------------------------------------------------------------- strings

;; #C3E88D #000000 0 0 0 10
[
  (string)
  (string_array)
  (heredoc_body)
] @string

;; #A5E075 #000000 0 0 0 10
(subshell) @string.special

;; #E6B673 #000000 0 0 0 10
(regex) @string.regexp

;; #C3E88D #000000 1 0 0 40
(character) @character

; The code between the interpolation delimiters reads as code, not as text.
;; #C8D3F5 #000000 0 0 0 20
(interpolation) @embedded

; The text and quotes of a plain string again, above the interpolation
; colour, so a string nested in an interpolation still reads as a string.
;; #C3E88D #000000 0 0 0 25
(string (string_content) @string.content)
(string "\"" @string.content)

;; #FFD580 #000000 1 0 0 30
(escape_sequence) @string.escape

;; #B2CCD6 #000000 1 0 0 30
[
  (heredoc_beginning)
  (heredoc_end)
] @label

; ---------------------------------------------------------------- operators

;; #89DDFF #000000 0 0 0 35
(binary operator: _ @operator)
(unary operator: _ @operator)
(operator_assignment operator: _ @operator)
(range operator: _ @operator)
(conditional ["?" ":"] @operator)
(assignment "=" @operator)
(optional_parameter "=" @operator)
(method "=" @operator)
(singleton_method "=" @operator)
(splat_argument "*" @operator)
(hash_splat_argument "**" @operator)
(block_argument "&" @operator)
(splat_parameter "*" @operator)
(hash_splat_parameter "**" @operator)
(block_parameter "&" @operator)
(rest_assignment "*" @operator)
(singleton_class "<<" @operator)
(superclass "<" @operator)
[
  "=>"
  "->"
] @operator

; ---------------------------------------------------------------- punctuation

;; #89A0B3 #000000 0 0 0 40
[
  ","
  ";"
  "."
  "&."
  "::"
] @punctuation.delimiter

;; #A6ACCD #000000 0 0 0 40
[
  "("
  ")"
  "["
  "]"
  "{"
  "}"
] @punctuation.bracket
(block_parameters "|" @punctuation.bracket)

; Over the bracket colour: the closing brace of an interpolation is also a "}".
;; #FF757F #000000 1 0 0 50
(interpolation
  "#{" @punctuation.special
  "}" @punctuation.special)
