# The inspector's Markdown: block parsing and inline styling of a model's reply.
kz_fuzz(markdown LIBS kz_markdown)
