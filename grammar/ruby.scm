; Highlight query for tree-sitter-ruby 0.23, with knot's dark theme.
;
; A theme line is two semicolons, then the foreground and background colours,
; then the bold, italic and underline flags (0 or 1) and a priority; it styles
; the next capture name of a pattern that has not appeared before it. Capture
; names inside comments and strings are not captures and take no style.
; Background 000000 is the terminal's own. Where captures nest the higher
; priority shows, and of equal priorities the innermost: the ladder is
; string-like containers and interpolated code 10, escapes and heredoc
; delimiters 30, operators 35, ordinary code 40 to 47, interpolation
; openers 50, comments 60.
;
; The query runs over what is in view on every cycle, so every pattern must
; cost time in proportion to the nodes it visits. A pattern that waits for a
; child after a sibling that can nest the same pattern again (an operator
; after a left operand, a closing brace after the code of an interpolation)
; keeps one match in progress per level and costs the square of the depth.
; Such tokens are matched alone; children matched in context come first in
; their parent or are anchored to the child before them. Where a child must
; be waited for (a method name after its receiver, parameters after others),
; the pattern also captures its parent under a name starting with an
; underscore: such names are drawn nowhere, and the query cursor keeps only
; so many matches with captures in progress, dropping the outermost ones.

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
(call method: [(identifier) (constant)] @function.call) @_call

; Kernel and Module methods that read like keywords, and the keywords that
; this grammar reads as identifiers (__FILE__ and its kin). One pattern for
; both: every identifier matches it, and that costs a query walk dearly.
;; #4FD6BE #000000 0 0 0 45
((identifier) @function.builtin
  (#match? @function.builtin "raise|fail|require|require_relative|load|include|extend|prepend|attr_reader|attr_writer|attr_accessor|private|protected|public|module_function|private_constant|puts|print|lambda|proc|loop|catch|throw|block_given\\?|__(FILE|LINE|ENCODING|dir|method|callee)__"))

; ---------------------------------------------------------------- parameters

;; #FFB86C #000000 0 1 0 47
(method_parameters (identifier) @variable.parameter) @_parameters
(lambda_parameters (identifier) @variable.parameter) @_parameters
(block_parameters (identifier) @variable.parameter) @_parameters
(destructured_parameter (identifier) @variable.parameter) @_parameters
(optional_parameter name: (identifier) @variable.parameter)
(splat_parameter name: (identifier) @variable.parameter)
(hash_splat_parameter name: (identifier) @variable.parameter)
(block_parameter name: (identifier) @variable.parameter)
(keyword_parameter name: (identifier) @variable.parameter . ":" @variable.parameter)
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
(pair key: (hash_key_symbol) . ":" @property)

; ---------------------------------------------------------------- strings

; Interpolated code takes the priority of the literal around it, so the
; innermost shows: the code in an interpolation, a string nested in that
; code, and so on down.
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

;; #C8D3F5 #000000 0 0 0 10
(interpolation) @embedded

;; #C3E88D #000000 1 0 0 40
(character) @character

;; #FFD580 #000000 1 0 0 30
(escape_sequence) @string.escape

;; #B2CCD6 #000000 1 0 0 30
[
  (heredoc_beginning)
  (heredoc_end)
] @label

; ---------------------------------------------------------------- operators

; Each operator is its own token wherever it stands (in a binary or unary
; expression, an assignment, a splat, a range, a condition); the slashes
; around a regular expression are the division token too.
;; #89DDFF #000000 0 0 0 35
[
  "!"
  "!="
  "!~"
  "%"
  "%="
  "&"
  "&&"
  "&&="
  "&="
  "*"
  "**"
  "**="
  "*="
  "+"
  "+="
  "-"
  "-="
  "->"
  ".."
  "..."
  "/"
  "/="
  ":"
  "<"
  "<<"
  "<<="
  "<="
  "<=>"
  "="
  "=="
  "==="
  "=>"
  "=~"
  ">"
  ">="
  ">>"
  ">>="
  "?"
  "^"
  "^="
  "|"
  "|="
  "||"
  "||="
  "~"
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

; The closing brace of an interpolation is a plain brace: a pattern that
; waited for it would wait through the code inside.
;; #A6ACCD #000000 0 0 0 40
[
  "("
  ")"
  "["
  "]"
  "{"
  "}"
] @punctuation.bracket
(block_parameters "|" @punctuation.bracket) @_parameters

;; #FF757F #000000 1 0 0 50
"#{" @punctuation.special

; ---------------------------------------------------------------- find

; The editor's own style for Find's matches, dark on amber: the comment line
; "; find.match" takes the theme line before it.
;; #1C1C1C #E5C07B 0 0 0 90
; find.match

; ---------------------------------------------------------------- selection

; The editor's own background for the selection, drawn under the text's own
; colours: the comment line "; selection" takes the theme line before it.
;; #FFFFFF #3E4451 0 0 0 95
; selection

; ---------------------------------------------------------------- the editor's rows

; The editor's own styles beside Find's, each comment line taking the theme
; line before it: text no capture styles (#000000, the terminal's own
; colours), a fold's marker row, the message row.
;; #000000 #000000 0 0 0 0
; text
;; #C6C6C6 #000000 0 0 0 0
; fold.marker
;; #101010 #D7D7AF 0 0 0 0
; message.row
