// One include, compiled with the include paths of one library.
#include QUILLARK_PROBE_HEADER
