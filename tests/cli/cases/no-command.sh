ravmo-dedup
