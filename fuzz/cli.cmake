kz_fuzz(cli_parse LIBS kz_cli)
