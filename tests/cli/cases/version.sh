ravmo-dedup --version && ravmo-dedup -V
