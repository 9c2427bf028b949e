# Displays and classifiers of search and compression-preview results, tested over a real scan,
# search and preview of a fixture tree.
orv_add_test(orx_resultcls_test THREADED
    SOURCES tests/resultcls_test.cpp
    LIBS orx)
