# Copies the text file "from" to "to" with CR LF line ends, as Windows' own text files have.
# Usage: cmake -Dfrom=FILE -Dto=FILE -P crlf.cmake
file(READ ${from} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${to} "${text}")
