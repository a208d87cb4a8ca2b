// Asio and Beast, compiled once for the whole build. Every other unit is built with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION and so sees only
// their declarations: the sanitized build spent minutes recompiling these bodies in
// each unit that holds a socket.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
