ravmo-dedup --help
