# Read by CPack for each generator it runs.

if(CPACK_GENERATOR STREQUAL "DEB")
    # Each Debian package carries its own synopsis as the first line of its description;
    # the project's summary would otherwise be put in front of both.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
